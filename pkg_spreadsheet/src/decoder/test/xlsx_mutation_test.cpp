/*
 * Feeds damaged workbooks to SpreadsheetDecoder and accepts either a result or a QuarnError with a
 * message. One test overwrites bytes of a finished archive, the other edits worksheet text and
 * zips it afterwards, so that the damage gets past the archive layer to the XML and cell reading.
 * Both use fixed seeds and hand each variant to expectCleanOutcome.
 */
#include <gtest/gtest.h>

#include <fstream>
#include <random>
#include <sstream>

#include "xlsx_package.h"

namespace quarn {
namespace {

using testing::XlsxPackage;

std::string fixture(const std::string& name) {
    // The file must exist: one that cannot be opened gives an empty string, and the test below
    // takes a remainder by its size.
    std::ifstream in(std::string(QUARN_TEST_DATA_DIR) + "/xlsx/" + name, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

// Decoding either succeeds or ends in one of the system's errors: no other exception, no crash.
void expectCleanOutcome(const std::string& bytes, const std::string& what) {
    try {
        SpreadsheetDecoder::decodeBytes(bytes);
    } catch (const QuarnError& e) {
        EXPECT_GT(std::string(e.what()).size(), 0u) << what;
    } catch (const std::exception& e) {
        ADD_FAILURE() << what << ": unexpected " << e.what();
    }
}

TEST(XlsxMutations, DamagedArchiveBytesNeverCrash) {
    const std::string original = fixture("xlsxwriter_features.xlsx");
    std::mt19937 random(20220913);
    for (int round = 0; round < 400; ++round) {
        // A fresh copy each round keeps damage from adding up: at most eight bytes differ from the
        // fixture.
        std::string bytes = original;
        const int flips = 1 + static_cast<int>(random() % 8);
        for (int i = 0; i < flips; ++i) {
            bytes[random() % bytes.size()] = static_cast<char>(random() & 0xFF);
        }
        expectCleanOutcome(bytes, "round " + std::to_string(round));
    }
}

TEST(XlsxMutations, DamagedWorksheetTextNeverCrashes) {
    XlsxPackage p;
    p.sharedStrings = XlsxPackage::sst("<si><t>a</t></si><si><r><t>b</t></r></si>");
    p.styles =
        "<styleSheet><cellStyleXfs/><cellXfs><xf numFmtId=\"14\"/><xf/></cellXfs></styleSheet>";
    p.sheets = {
        {"S",
         "<row r=\"1\"><c r=\"A1\" t=\"s\"><v>1</v></c><c r=\"B1\" s=\"0\"><v>44817.5</v></c>"
         "<c r=\"C1\" t=\"inlineStr\"><is><t>x_x0041_</t></is></c></row>"
         "<row r=\"3\"><c r=\"B3\" t=\"b\"><v>1</v></c><c r=\"D3\" t=\"str\"><v>s</v></c></row>"}};
    auto parts = p.parts();
    // parts() puts the workbook and its relationships first, so index 2 is the first worksheet.
    const std::string sheet = parts[2].second;
    const std::string alphabet = "<>/=\"&;#x_ 0123456789ABrcvtsi\r\n\xC3\xA9";
    std::mt19937 random(7);
    for (int round = 0; round < 400; ++round) {
        std::string text = sheet;
        const int edits = 1 + static_cast<int>(random() % 4);
        for (int i = 0; i < edits; ++i) {
            std::size_t at = random() % text.size();
            switch (random() % 3) {
                case 0:
                    // erase stops at the end of the text, and four edits remove at most 24
                    // characters, so the text never becomes empty.
                    text.erase(at, 1 + random() % 6);
                    break;
                case 1:
                    text.insert(at, 1, alphabet[random() % alphabet.size()]);
                    break;
                default:
                    text[at] = alphabet[random() % alphabet.size()];
            }
        }
        parts[2].second = text;
        expectCleanOutcome(XlsxPackage::zip(parts), text);
    }
}

}  // namespace
}  // namespace quarn
