// A program of someone else's over the installed library: prints each sheet of a workbook, its
// name on a line "== <name>" and then its tab-separated text.

#include <quarn/pkg_spreadsheet.h>

#include <cstdio>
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
            const std::string text = book.getSheet(name)->toString();
            std::printf("== %s\n%s", name.c_str(), text.c_str());
        }
    } catch (const quarn::QuarnError& e) {
        std::fprintf(stderr, "consumer (quarn %s): %s\n", QUARN_VERSION, e.what());
        return 1;
    }
    return 0;
}
