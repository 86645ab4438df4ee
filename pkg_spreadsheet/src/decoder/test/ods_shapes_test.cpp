// Shapes of .ods content that ask for many tables, many styles or the document-tree pass: each
// is built small and in memory, and ends quickly with its bound's error or with its sheets read.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "ods_package.h"
#include "pkg_spreadsheet.h"
#include "src/decoder/src/impl/ods_decoder.h"

namespace quarn {
namespace {

std::string package(const std::string& content) {
    return testing::odsPackage(content);
}

std::string document(const std::string& styles, const std::string& body) {
    return testing::odsContent(styles, body);
}

std::string cellStyle(const std::string& name, const std::string& color) {
    return "<style:style style:name=\"" + name +
           "\" style:family=\"table-cell\"><style:table-cell-properties fo:background-color=\"#" +
           color + "\"/></style:style>";
}

std::string oneCellTable(const std::string& name, const std::string& text,
                         const std::string& style = "") {
    const std::string styleAttribute = style.empty() ? "" : " table:style-name=\"" + style + "\"";
    return "<table:table table:name=\"" + name + "\"><table:table-row><table:table-cell" +
           styleAttribute + "><text:p>" + text +
           "</text:p></table:table-cell></table:table-row></table:table>";
}

// The sheets as "name:text@background" lines, one per cell.
std::string render(const SpreadsheetDecoder& decoder) {
    std::string out;
    for (const auto& [name, table] : decoder.tables()) {
        const auto texts = table.texts();
        const auto styles = table.styles();
        for (std::size_t i = 0; i < texts.size(); ++i) {
            for (std::size_t j = 0; j < texts[i].size(); ++j) {
                out += name + ":" + texts[i][j];
                const CellStyle* s = styles[i][j];
                if (s != nullptr && s->background() != "FFFFFFFF") out += "@" + s->background();
                out += "\n";
            }
        }
    }
    return out;
}

// A workbook with several styles and sheets reads the same whether its styles come before its
// tables or after the first of them (found then by a pass over the styles), and as the tree pass
// reads it (a style nested in a style makes the decoder take that pass).
TEST(OdsShapes, StylesAfterTheFirstTableReadAsStylesBeforeIt) {
    std::string styles;
    for (const char* color : {"ff0000", "00ff00", "0000ff", "123456"}) {
        styles += cellStyle(std::string("c") + color, color);
    }
    const char* colors[] = {"ff0000", "00ff00", "0000ff", "123456", "none", "ff0000"};
    std::vector<std::string> tables;
    for (int i = 0; i < 6; ++i) {
        tables.push_back(oneCellTable("S" + std::to_string(i), "v" + std::to_string(i),
                                      std::string("c") + colors[i]));
    }
    auto join = [&](std::size_t from, std::size_t to) {
        std::string out;
        for (std::size_t i = from; i < to; ++i) out += tables[i];
        return out;
    };
    const std::string nested =
        R"(<style:style style:name="o" style:family="table-cell">)"
        R"(<style:style style:name="i" style:family="table-cell"/></style:style>)";
    const std::string late = join(0, 1) + "<x>" + styles + "</x>" + join(1, 6);

    const std::string bytes = package(document(styles, join(0, 6)));
    const std::string expected = render(*SpreadsheetDecoder::decodeBytes(bytes));
    EXPECT_EQ(expected,
              "S0:v0@FFFF0000\nS1:v1@FF00FF00\nS2:v2@FF0000FF\nS3:v3@FF123456\nS4:v4\n"
              "S5:v5@FFFF0000\n");

    const struct {
        const char* shape;
        std::string content;
    } cases[] = {
        {"styles after the first table", document("", late)},
        {"styles between the tables",
         document("", join(0, 3) + "<x>" + styles + "</x>" + join(3, 6))},
        {"the tree pass", document(nested + styles, join(0, 6))},
        {"styles after the first table, and the tree pass", document(nested, late)},
        {"styles after the first table, and nested in one",
         document("", late + "<x>" + nested + "</x>")},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.shape);
        const std::string caseBytes = package(c.content);
        EXPECT_EQ(render(*SpreadsheetDecoder::decodeBytes(caseBytes)), expected);
    }
}

// Tables and styles count against the entries a workbook may declare, whichever pass reads them;
// the error names the bound and the table that passed it. The bounds are filled nearly up
// beforehand, so that a small file shows what a large one would do.
TEST(OdsShapes, TablesAndStylesCountAsEntries) {
    std::string tables;
    for (int i = 0; i < 20; ++i) tables += oneCellTable("S" + std::to_string(i), "v");
    std::string styles;
    for (int i = 0; i < 20; ++i) styles += cellStyle("c" + std::to_string(i), "ff0000");
    const std::string nested =
        R"(<style:style style:name="o" style:family="table-cell">)"
        R"(<style:style style:name="i" style:family="table-cell"/></style:style>)";
    const struct {
        const char* shape;
        std::string content;
        const char* table;
    } cases[] = {
        {"many tables", document("", tables), "sheets"},
        {"many tables, tree pass", document(nested, tables), "sheets"},
        {"many styles", document(styles, oneCellTable("S", "v")), "styles"},
        {"many styles after the first table",
         document("", oneCellTable("S", "v") + "<x>" + styles + "</x>"), "styles"},
        {"many styles, tree pass", document(nested + styles, oneCellTable("S", "v")), "styles"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.shape);
        const std::string bytes = package(c.content);
        // Room for what the case needs but five of its entries.
        for (int room : {25, 15}) {
            ReadBounds bounds("book.ods", bytes.size());
            bounds.addEntries("earlier tables", bounds.entryLimit() - room);
            if (room == 25) {
                auto archive = std::make_shared<ZipArchive>(bytes);
                EXPECT_NO_THROW(OdsDecoder decoder(archive, &bounds));
                continue;
            }
            try {
                auto archive = std::make_shared<ZipArchive>(bytes);
                OdsDecoder decoder(archive, &bounds);
                ADD_FAILURE() << "no error";
            } catch (const FormatError& e) {
                const std::string message = e.what();
                EXPECT_NE(message.find("book.ods: the workbook declares more than " +
                                       std::to_string(bounds.entryLimit()) +
                                       " entries in its tables (" + c.table),
                          std::string::npos)
                    << message;
            }
        }
    }
}

// Many one-cell tables are read, each a sheet of its own.
TEST(OdsShapes, ManyOneCellTablesAreRead) {
    constexpr int kTables = 20000;
    std::string tables;
    for (int i = 0; i < kTables; ++i) {
        tables += oneCellTable("S" + std::to_string(i), "v" + std::to_string(i));
    }
    const std::string bytes = package(document("", tables));
    Spreadsheet book("many.ods", bytes);
    book.readSync();
    const std::vector<std::string> names = book.getSheets();
    ASSERT_EQ(names.size(), static_cast<std::size_t>(kTables));
    for (int i : {0, 1, 12345, kTables - 1}) {
        EXPECT_EQ(names[i], "S" + std::to_string(i));
        EXPECT_EQ(book.getSheet(names[i])->toString(), "v" + std::to_string(i) + "\n");
    }
}

// Content that only the tree pass decodes is read from a tree up to a bound of its size; more
// ends with an error naming the part and the bound, before the content is held whole.
TEST(OdsShapes, TheTreePassIsBoundedByTheContentsSize) {
    const std::string nestedTables =
        "<table:table table:name=\"A\"><table:table table:name=\"B\"/></table:table>";
    const std::string rows =
        "<table:table table:name=\"R\"><table:table-row><table:table-row/></table:table-row>";
    // A comment pads the content to the size wanted; it deflates to almost nothing.
    auto padded = [](const std::string& body, std::uint64_t size) {
        const std::string shell = document("", body);
        return shell + "<!--" + std::string(size - shell.size() - 7, 'x') + "-->";
    };
    const std::uint64_t bound = OdsDecoder::kMaxTreeContent;
    const struct {
        const char* shape;
        std::string content;
        bool refused;
    } cases[] = {
        {"nested tables at the bound", padded(nestedTables, bound), false},
        {"nested tables past the bound", padded(nestedTables, bound + 1), true},
        {"nested rows past the bound", padded(rows + "</table:table>", bound + 1), true},
        {"a large streamed content", padded(oneCellTable("S", "v"), bound + 1), false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.shape);
        const std::string bytes = package(c.content);
        try {
            const auto decoder = SpreadsheetDecoder::decodeBytes(bytes);
            EXPECT_FALSE(c.refused);
            EXPECT_FALSE(decoder->tables().empty());
        } catch (const FormatError& e) {
            EXPECT_TRUE(c.refused) << e.what();
            EXPECT_EQ(std::string(e.what()),
                      "content.xml: the content holds " + std::to_string(bound + 1) +
                          " bytes; a document with tables, rows or styles nested in themselves "
                          "is read whole, which is allowed up to " +
                          std::to_string(bound) + " bytes");
        }
    }
}

}  // namespace
}  // namespace quarn
