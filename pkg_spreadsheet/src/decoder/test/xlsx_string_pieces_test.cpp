// The shared strings read in pieces on several threads give exactly the strings, the counted
// bounds and the errors of the reading on one thread, wherever the cuts fall; a read of chosen
// sheets reads the strings only as far as those sheets use them, with the result and the errors
// of the read of every string.

#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

#include "src/parallel/piece_sizes.h"
#include "xlsx_package.h"

namespace quarn {
namespace {

using testing::dumpValues;
using testing::XlsxPackage;

// A sheet of one row whose cells are the shared strings `from` to `to`.
std::string stringRow(int from, int to) {
    // The row is number 1 for whatever range is asked, so each sheet built from this helper has a
    // single row. Both ends are included: stringRow(2, 4) gives three cells, for strings 2, 3 and
    // 4, in A1, B1 and C1.
    std::string row = "<row r=\"1\">";
    for (int i = from; i <= to; ++i) {
        // The column is one letter and wraps after 26 cells. In stringRow(0, 39) string 26 gets
        // the reference A1 again and string 39 gets N1, which string 13 had before it. Longer rows
        // therefore repeat references, which does not matter where two reads of the same row are
        // compared.
        const std::string column(1, static_cast<char>('A' + (i - from) % 26));
        row += "<c r=\"" + column + "1\" t=\"s\"><v>" + std::to_string(i) + "</v></c>";
    }
    return row + "</row>";
}

// Both ends are included, so plainStrings(0, 39) gives 40 strings. A list that starts at 0 has
// texts equal to its indexes, and the cases below keep it so: after strings 0 to 5 a handwritten
// string takes index 6 and the next call starts at 7.
std::string plainStrings(int from, int to) {
    std::string out;
    for (int i = from; i <= to; ++i) out += "<si><t>s" + std::to_string(i) + "</t></si>";
    return out;
}

// What a decode leaves behind, failed or not. The error and the counts are kept beside the cells
// so that two reads can be compared even where neither gives a table.
struct Outcome {
    std::string values;
    std::map<std::string, std::string> sheets;
    std::string error;
    std::size_t strings = 0;
    std::int64_t entries = 0;
    std::int64_t tableText = 0;
};

// Decodes a workbook of the shared strings part `sst` and of sheets S1.. holding `rows`.
Outcome decode(const std::string& sst, const std::vector<std::string>& rows, unsigned threads,
               const ReadLimits& limits = {}, const SheetFilter* filter = nullptr) {
    XlsxPackage p;
    for (std::size_t i = 0; i < rows.size(); ++i) {
        // Sheets are named by position from S1, and the filters of the later tests choose sheets
        // by these names.
        p.sheets.push_back({"S" + std::to_string(i + 1), rows[i]});
    }
    p.sharedStrings = sst;
    const std::string bytes = p.build();
    Outcome out;
    // The bounds live outside the try block because their counts are read after it, also when the
    // decoder has thrown.
    ReadBounds bounds("book.xlsx", 0, limits);
    try {
        XlsxDecoder decoder(std::make_shared<ZipArchive>(bytes), &bounds, threads, filter);
        for (const auto& [name, table] : decoder.tables()) {
            out.sheets[name] = dumpValues(table);
            out.values += name + ":\n" + out.sheets[name];
        }
        // Set after the tables have been gone through, so a decode that throws leaves the count of
        // strings at 0.
        out.strings = decoder.sharedStrings().size();
    } catch (const QuarnError& e) {
        // The class of the error goes before its message, so comparing this text compares both. An
        // exception that is not a QuarnError passes through and fails the test.
        out.error = std::string(typeid(e).name()) + ": " + e.what();
    }
    out.entries = bounds.entries();
    out.tableText = bounds.tableTextBytes();
    return out;
}

// The sizes in force with every part cut into pieces of about `bytes`.
detail::PieceSizes cutInto(std::size_t bytes) {
    // Starting from the sizes in force keeps the sizes that are not set here. With xlsxFrom at 0
    // even the small parts of these tests are large enough to be cut.
    detail::PieceSizes sizes = detail::pieceSizes();
    sizes.xlsxFrom = 0;
    sizes.xlsxPieceBytes = bytes;
    return sizes;
}

// Decodes at 1 thread, then at 2 and 7 threads with the part cut as often as it can be and in
// pieces of a few strings, and expects the same outcome every time. Returns the outcome.
Outcome expectSame(const std::string& sst, const std::vector<std::string>& rows,
                   const ReadLimits& limits = {}) {
    // The reference is read before other piece sizes are put in force, and on one thread. The rest
    // of the function measures against it.
    const Outcome one = decode(sst, rows, 1, limits);
    // A string such as s10 takes 19 bytes with its tags, so 60 bytes hold about three strings and
    // 400 about twenty-one. A size of 1 is smaller than a string and asks for as many cuts as the
    // part allows.
    for (const std::size_t piece : {std::size_t{1}, std::size_t{60}, std::size_t{400}}) {
        // Declared in the body of the outer loop, so that one piece size holds for both thread
        // counts.
        const detail::ScopedPieceSizes sizes(cutInto(piece));
        for (const unsigned threads : {2u, 7u}) {
            SCOPED_TRACE("piece " + std::to_string(piece) + ", threads " + std::to_string(threads));
            const Outcome many = decode(sst, rows, threads, limits);
            EXPECT_EQ(many.error, one.error);
            EXPECT_EQ(many.values, one.values);
            EXPECT_EQ(many.strings, one.strings);
            EXPECT_EQ(many.entries, one.entries);
            EXPECT_EQ(many.tableText, one.tableText);
        }
    }
    return one;
}

TEST(XlsxStringPieces, PlainStringsAreReadInPiecesInTheirOrder) {
    // The counter is static and may hold what earlier tests added, so only the growth is checked.
    // Three piece sizes at two thread counts make the 6 expected below; the reference read on one
    // thread adds nothing.
    const std::size_t before = XlsxDecoder::sharedStringPartsReadInPieces();
    const Outcome one = expectSame(XlsxPackage::sst(plainStrings(0, 39)), {stringRow(0, 39)});
    EXPECT_TRUE(one.error.empty()) << one.error;
    EXPECT_EQ(one.strings, 40u);
    EXPECT_NE(one.values.find("s0|s1|s2|"), std::string::npos) << one.values;
    EXPECT_NE(one.values.find("|s39\n"), std::string::npos) << one.values;
    // Every read at several threads took the pieces, not the fallback.
    EXPECT_EQ(XlsxDecoder::sharedStringPartsReadInPieces() - before, 6u);
}

TEST(XlsxStringPieces, StringShapesAcrossCuts) {
    struct Case {
        const char* what;
        std::string sst;
    };
    // The start tag is left open here, so that a case can add attributes to it or close it at
    // once.
    const std::string head = "<sst xmlns=\"" + testing::kMainNs + "\"";
    // The cases put markup where a search for the bare text of a string's start or of the end tag
    // would be misled: in comments, CDATA, processing instructions and nested elements. What each
    // should give is not written down; the read on one thread sets it.
    const std::vector<Case> cases = {
        {"runs and phonetic runs",
         XlsxPackage::sst(plainStrings(0, 5) +
                          "<si><r><t>a</t></r><r><rPr><b/></rPr><t xml:space=\"preserve\"> b "
                          "</t></r><rPh sb=\"0\" eb=\"1\"><t>x</t></rPh></si>" +
                          plainStrings(7, 12))},
        {"escapes, references and line ends",
         XlsxPackage::sst(plainStrings(0, 5) + "<si><t>a_x000D_b&amp;c\r\nd&#x41;</t></si>" +
                          plainStrings(7, 12))},
        {"text and white space between strings",
         XlsxPackage::sst("\n " + plainStrings(0, 5) + "stray\r\n" + plainStrings(6, 12))},
        {"a comment holding a string",
         XlsxPackage::sst(plainStrings(0, 5) + "<!-- <si><t>no</t></si> -->" +
                          plainStrings(6, 12))},
        {"a comment holding the end of the strings",
         XlsxPackage::sst(plainStrings(0, 5) + "<!-- </sst> -->" + plainStrings(6, 12))},
        {"CDATA holding a string start",
         XlsxPackage::sst(plainStrings(0, 5) + "<si><t><![CDATA[<si>]]>x</t></si>" +
                          plainStrings(7, 12))},
        {"a processing instruction holding a string",
         XlsxPackage::sst(plainStrings(0, 5) + "<?pi <si> ?>" + plainStrings(6, 12))},
        {"a string inside a string",
         XlsxPackage::sst(plainStrings(0, 5) + "<si><t>out</t><si><t>in</t></si></si>" +
                          plainStrings(8, 12))},
        {"strings inside another element",
         XlsxPackage::sst(plainStrings(0, 5) + "<ext>" + plainStrings(6, 8) + "</ext>" +
                          plainStrings(9, 12))},
        {"a stated count",
         head + " count=\"13\" uniqueCount=\"13\">" + plainStrings(0, 12) + "</sst>"},
        {"a start tag with > in a quoted attribute",
         head + " a=\"x>y\" b='/>'>" + plainStrings(0, 12) + "</sst>"},
        {"a byte-order mark", "\xEF\xBB\xBF" + XlsxPackage::sst(plainStrings(0, 12))},
        {"a comment after the end", XlsxPackage::sst(plainStrings(0, 12)) + "<!-- <si> -->"},
        {"prefixed elements",
         "<x:sst xmlns:x=\"" + testing::kMainNs + "\">" + plainStrings(0, 12) + "</x:sst>"},
        {"no strings", XlsxPackage::sst("")},
        {"an empty self-closed sst", head + "/>"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // The row uses strings 0 to 10, so a part needs at least eleven to be read without an
        // error. The case of strings inside another element gets there only if those three count:
        // 6 + 3 + 4 = 13, against 10 without them.
        const Outcome one = expectSame(c.sst, {stringRow(0, 10)});
        // The two cases without strings are told apart by their label, so changing a label can
        // change what is checked. In them index 0 is already past the end, and only the equality
        // of the outcomes is asked for.
        if (std::string(c.what).find("no strings") == std::string::npos &&
            std::string(c.what).find("self-closed") == std::string::npos) {
            EXPECT_TRUE(one.error.empty()) << one.error;
        }
    }
}

TEST(XlsxStringPieces, ErrorsAndBoundsAreThoseOfTheReadingOnOneThread) {
    struct Case {
        const char* what;
        std::string sst;
        ReadLimits limits;
    };
    // Most faults lie behind some twenty good strings, so that pieces before them are read well
    // first. The limits are set to be passed midway: 61 strings against 40 entries, and 301
    // strings with 1,094 bytes of text (20 + 270 + 804) against 1,000.
    const std::vector<Case> cases = {
        {"a string left open late", XlsxPackage::sst(plainStrings(0, 30) + "<si><t>x</t>"), {}},
        {"mismatched tags",
         XlsxPackage::sst(plainStrings(0, 20) + "<si></t>" + plainStrings(22, 30)),
         {}},
        {"a comment that never ends",
         "<sst xmlns=\"" + testing::kMainNs + "\">" + plainStrings(0, 20) + "<!-- " +
             plainStrings(21, 30),
         {}},
        {"a string after the end",
         XlsxPackage::sst(plainStrings(0, 20)) + plainStrings(21, 22),
         {}},
        {"invalid UTF-8 in a late string",
         XlsxPackage::sst(plainStrings(0, 20) + "<si><t>\xC3\x28</t></si>" + plainStrings(22, 30)),
         {}},
        {"the entries passed in a late piece",
         XlsxPackage::sst(plainStrings(0, 60)),
         {.tableEntries = 40}},
        {"the table text passed in a late piece",
         XlsxPackage::sst(plainStrings(0, 300)),
         {.textBytes = 1000}},
        {"a comment longer than a token may be",
         XlsxPackage::sst(plainStrings(0, 20) + "<!--" + std::string(1500, 'x') + "-->" +
                          plainStrings(21, 30)),
         {.textBytes = 1000}},
        {"an index past the last string", XlsxPackage::sst(plainStrings(0, 5)), {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const Outcome one = expectSame(c.sst, {stringRow(0, 10)}, c.limits);
        // Without this check a case that no longer failed would go unnoticed, since empty errors
        // are equal too.
        EXPECT_FALSE(one.error.empty());
    }
}

// ---- A read of chosen sheets ----

TEST(XlsxLaterStrings, ChosenSheetsReadTheStringsTheyUseAndGiveTheSameCells) {
    const std::string sst = XlsxPackage::sst(plainStrings(0, 59));
    // The highest string used differs by sheet: 59 in S1, 4 in S2 and 1 in S3. The counts of
    // strings expected below follow from these numbers.
    const std::vector<std::string> rows = {stringRow(0, 59), stringRow(2, 4), stringRow(0, 1)};
    const Outcome all = decode(sst, rows, 1);
    ASSERT_TRUE(all.error.empty()) << all.error;
    // Builds the text that decode() writes for one sheet, so that a read of chosen sheets can be
    // compared with its share of the full read.
    const auto valuesOf = [](const Outcome& o, const std::string& sheet) {
        return sheet + ":\n" + o.sheets.at(sheet);
    };
    for (const unsigned threads : {1u, 7u}) {
        SCOPED_TRACE("threads " + std::to_string(threads));
        // The filter is a named variable because decode() takes a pointer to it, which has to stay
        // valid through the call.
        const SheetFilter second{{"S2"}};
        const Outcome chosen = decode(sst, rows, threads, {}, &second);
        EXPECT_EQ(chosen.error, "");
        EXPECT_EQ(chosen.values, valuesOf(all, "S2"));
        // Strings 0 to 4 are read, up to the highest the sheet uses, and no more.
        EXPECT_EQ(chosen.strings, 5u);
        // Two sheets read side by side have every string read first.
        const SheetFilter two{{"S2", "S3"}};
        const Outcome both = decode(sst, rows, threads, {}, &two);
        EXPECT_EQ(both.values, valuesOf(all, "S2") + valuesOf(all, "S3"));
        // On one thread the strings are read as far as index 4, the highest that S2 and S3 use
        // between them, which makes 5.
        EXPECT_EQ(both.strings, threads == 1 ? 5u : 60u);
    }
}

TEST(XlsxLaterStrings, AChosenSheetReadInPiecesHasTheStringsReadInPiecesFirst) {
    const std::string sst = XlsxPackage::sst(plainStrings(0, 59));
    const std::vector<std::string> rows = {stringRow(0, 59), stringRow(2, 4)};
    // The full read comes before the small pieces are in force, so it shows what the part gives
    // uncut.
    const Outcome all = decode(sst, rows, 1);
    const detail::ScopedPieceSizes sizes(cutInto(60));
    const std::size_t before = XlsxDecoder::sharedStringPartsReadInPieces();
    const SheetFilter first{{"S1"}};
    const Outcome chosen = decode(sst, rows, 7, {}, &first);
    EXPECT_EQ(chosen.error, "");
    EXPECT_EQ(chosen.values, "S1:\n" + all.sheets.at("S1"));
    EXPECT_EQ(chosen.strings, 60u);
    // The full read also went through S2, so this expects the entries to come out the same
    // whichever sheets are read.
    EXPECT_EQ(chosen.entries, all.entries);
    EXPECT_EQ(XlsxDecoder::sharedStringPartsReadInPieces() - before, 1u);
}

TEST(XlsxLaterStrings, ErrorsAreThoseOfTheReadOfEveryString) {
    struct Case {
        const char* what;
        std::string sst;
        std::string rows;
    };
    // Two cases have a bad row in the sheet. In the first of them a string past the highest used
    // is broken as well, and the error must still be that of the full read, although the sheet
    // itself uses only strings 0 to 2.
    const std::vector<Case> cases = {
        {"an index past the last string", XlsxPackage::sst(plainStrings(0, 20)), stringRow(18, 22)},
        {"a string that fails before the highest used",
         XlsxPackage::sst(plainStrings(0, 3) + "<si><t>x</si>" + plainStrings(5, 20)),
         stringRow(0, 8)},
        {"the sheet fails and a string fails after the highest used",
         XlsxPackage::sst(plainStrings(0, 10) + "<si></t></si>"),
         stringRow(0, 2) + "<row r=\"x\"/>"},
        {"the sheet fails, and no string", XlsxPackage::sst(plainStrings(0, 10)),
         stringRow(0, 2) + "<row r=\"x\"/>"},
        {"the entries passed by the strings used", XlsxPackage::sst(plainStrings(0, 80)),
         stringRow(0, 70)},
    };
    // Only the last case is meant to pass this limit: its sheet uses 71 strings of 81, while the
    // other parts hold at most 21.
    const ReadLimits limits{.tableEntries = 60};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const Outcome all = decode(c.sst, {c.rows, stringRow(0, 1)}, 1, limits);
        // If the full read did not fail, the comparison below could hold between two empty errors
        // and prove nothing.
        ASSERT_FALSE(all.error.empty());
        const SheetFilter first{{"S1"}};
        for (const unsigned threads : {1u, 7u}) {
            SCOPED_TRACE("threads " + std::to_string(threads));
            const Outcome chosen =
                decode(c.sst, {c.rows, stringRow(0, 1)}, threads, limits, &first);
            EXPECT_EQ(chosen.error, all.error);
        }
    }
}

TEST(XlsxLaterStrings, StringsPastTheHighestUsedAreNotRead) {
    // The full read fails on the string after those the sheet uses; the chosen sheet never reads
    // it, and reads as it would if the part ended before it.
    const std::string broken = XlsxPackage::sst(plainStrings(0, 10) + "<si></t></si>");
    // Shows first that the part is broken for a read without a filter; otherwise the success below
    // would say nothing about which strings were read.
    ASSERT_FALSE(decode(broken, {stringRow(0, 3)}, 1).error.empty());
    const SheetFilter first{{"S1"}};
    const Outcome chosen = decode(broken, {stringRow(0, 3)}, 1, {}, &first);
    EXPECT_EQ(chosen.error, "");
    // The part compared with ends at string 10 and is read through the same filter, so the broken
    // string is the only difference between the two reads.
    EXPECT_EQ(
        chosen.values,
        decode(XlsxPackage::sst(plainStrings(0, 10)), {stringRow(0, 3)}, 1, {}, &first).values);
}

}  // namespace
}  // namespace quarn
