// A program of someone else's over the installed library: prints each sheet of a workbook, its
// name on a line "== <name>" and then its tab-separated text, written from the sheet's rows and
// cells; it fails when that text differs from the sheet's own toString().

#include <quarn/pkg_spreadsheet.h>

#include <cstdint>
#include <cstdio>
#include <memory>
#include <string>

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: consumer WORKBOOK\n");
        return 2;
    }
    try {
        quarn::Spreadsheet book{quarn::File(argv[1])};
        book.readSync();
        for (const std::string& name : book.getSheets()) {
            const std::shared_ptr<quarn::Sheet> sheet = book.getSheet(name);
            std::string text;
            for (const quarn::RowView row : sheet->rows()) {
                for (std::size_t j = 0; j < row.size(); ++j) {
                    if (j > 0) text += '\t';
                    text += row[j];
                }
                text += '\n';
            }
            if (text != sheet->toString()) {
                std::fprintf(stderr, "consumer: the rows of %s differ from its text\n",
                             name.c_str());
                return 1;
            }
            for (std::size_t i = 0; i < sheet->getRowCount(); ++i) {
                for (std::int64_t j = 0; j < sheet->getColumnCount(); ++j) {
                    const auto column = static_cast<std::size_t>(j);
                    if (sheet->cell(i, column) != sheet->row(i)[column] ||
                        !(sheet->getStyle(i, column) == sheet->row(i).style(column))) {
                        std::fprintf(stderr, "consumer: a cell of %s differs from its row\n",
                                     name.c_str());
                        return 1;
                    }
                }
            }
            std::printf("== %s\n%s", name.c_str(), text.c_str());
        }
    } catch (const quarn::QuarnError& e) {
        std::fprintf(stderr, "consumer (quarn %s): %s\n", QUARN_VERSION, e.what());
        return 1;
    }
    return 0;
}
