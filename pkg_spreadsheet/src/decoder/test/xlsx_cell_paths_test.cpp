#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

#include "src/decoder/src/calendar/date_time_text.h"
#include "xlsx_package.h"

// The row reader takes the common cells a short way: a reference of capital letters and the
// row's own number, one short text of a value, plain integers and decimals written from their
// own digits, the palette index of a cell format looked up once, the date of a day written
// from the day before. Each must give what the general way gives, in the cells and in the
// messages.

namespace quarn {
namespace {

using testing::DecodedXlsx;
using testing::dumpBackgrounds;
using testing::dumpValues;
using testing::XlsxPackage;

// Cell formats: 0 General, 1 a date (id 14), 2 a date-time (id 22).
const std::string kStyles =
    R"(<styleSheet xmlns="http://schemas.openxmlformats.org/spreadsheetml/2006/main">)"
    R"(<cellStyleXfs count="1"><xf numFmtId="0"/></cellStyleXfs>)"
    R"(<cellXfs count="3"><xf numFmtId="0"/><xf numFmtId="14"/><xf numFmtId="22"/></cellXfs>)"
    R"(</styleSheet>)";

std::string decode(const std::string& rows, const std::string& styles = kStyles) {
    XlsxPackage p;
    p.sheets = {{"S", rows}};
    p.styles = styles;
    DecodedXlsx d(p.build());
    return dumpValues(d.table("S"));
}

// The message of the error that reading the rows ends with.
std::string failure(const std::string& rows) {
    try {
        decode(rows);
    } catch (const QuarnError& e) {
        return e.what();
    }
    return "no error";
}

// Numbers in every plain form, one per row, and the text each must have: that of the value as
// the general reader reads it (text::readPlainInteger or text::readPlainReal, then realText).
TEST(XlsxCellPaths, PlainNumbersGiveTheTextOfTheirValue) {
    std::vector<std::string> numbers = {"0",
                                        "00",
                                        "007",
                                        "-0",
                                        "-7",
                                        "+7",
                                        "123456789012345678",
                                        "1234567890123456789",
                                        "0.0",
                                        "-0.0",
                                        ".5",
                                        "5.",
                                        "-.5",
                                        "0.00001",
                                        "0.000010",
                                        "0.000001",
                                        "0.0000015",
                                        "0.0000001",
                                        "-0.0000001",
                                        "0.00000012",
                                        "1.000000",
                                        "123456789012345.0",
                                        "12345678901234.5",
                                        "1234567890123.45",
                                        "999999999999999.9",
                                        "1125899906842623.5",
                                        "0.1234567",
                                        "0.123456",
                                        "-99.990",
                                        "000123.4500"};
    std::mt19937 random(20270103);
    const auto digits = [&](std::size_t count) {
        std::string s;
        for (std::size_t i = 0; i < count; ++i) s += static_cast<char>('0' + random() % 10);
        return s;
    };
    for (int i = 0; i < 3000; ++i) {
        std::string s = random() % 4 == 0 ? "-" : "";
        s += digits(random() % 17);
        s += ".";
        s += digits(random() % 9);
        if (random() % 3 == 0) s += std::string(random() % 3, '0');
        if (s == "." || s == "-.") s += "1";
        numbers.push_back(s);
    }
    std::string rows;
    std::string expected;
    for (std::size_t i = 0; i < numbers.size(); ++i) {
        const std::string& s = numbers[i];
        const std::string row = std::to_string(i + 1);
        rows += "<row r=\"" + row + "\"><c r=\"A" + row + "\"><v>" + s + "</v></c></row>";
        std::int64_t integer;
        double real;
        if (text::readPlainInteger(s, integer)) {
            expected += std::to_string(integer) + "\n";
        } else {
            ASSERT_TRUE(text::readPlainReal(s, real)) << s;
            expected += realText(real) + "\n";
        }
    }
    EXPECT_EQ(decode(rows), expected);
}

// A value's text of every length around the short copy, with line ends and markup inside it:
// its own text nodes joined, CR LF made LF.
TEST(XlsxCellPaths, ValueTextsOfEveryShape) {
    std::string rows;
    std::string expected;
    int row = 0;
    const auto add = [&](const std::string& v, const std::string& text) {
        const std::string r = std::to_string(++row);
        rows += "<row r=\"" + r + "\"><c r=\"A" + r + "\" t=\"str\"><v>" + v + "</v></c></row>";
        expected += text + "\n";
    };
    for (std::size_t size = 1; size <= 20; ++size) {
        std::string text;
        for (std::size_t i = 0; i < size; ++i) text += static_cast<char>('a' + i);
        add(text, text);
        for (std::size_t at = 0; at < size; ++at) {
            add(text.substr(0, at) + "\r\n" + text.substr(at),
                text.substr(0, at) + "\n" + text.substr(at));
            add(text.substr(0, at) + "&#13;" + text.substr(at),
                text.substr(0, at) + "\r" + text.substr(at));
            add(text.substr(0, at) + "<!--x-->" + text.substr(at), text);
            add(text.substr(0, at) + "<?p?><![CDATA[z]]>" + text.substr(at), text);
        }
    }
    add("a\r\n<!---->b\r\n", "a\nb\n");
    EXPECT_EQ(decode(rows), expected);
    EXPECT_EQ(decode(R"(<row r="1"><c r="A1"><v>1<!---->2</v></c><c r="B1"><v>3</v>)"
                     R"(<v>4</v></c><c r="C1"><f>1</f><v>5</v></c><c r="D1"><v/></c></row>)"),
              "12|3|5\n");
}

// The reference in a message is the reference as written, whether it repeats the row's number
// or not: the digits of one differing from the row's at each place, in rows of every length.
TEST(XlsxCellPaths, MessagesNameTheCellAsWritten) {
    const std::string where = "xl/worksheets/sheet1.xml: ";
    const struct {
        const char* row;
        const char* cell;
        const char* place;
    } cases[] = {
        {"3", "C3", "row 3: cell C3"},
        {"3", "c3", "row 3: cell c3"},
        {"3", "C03", "row 3: cell C03"},
        {"03", "C3", "row 03: cell C3"},
        {"3", "C4", "row 3: cell C4"},
        {"3", "XFD3", "row 3: cell XFD3"},
        {"3", "AAAA3", "row 3: cell AAAA3"},
        {"3", "3", "row 3: cell 3"},
        {"3", "C", "row 3: cell C"},
        {"x", "Cx", "row x: cell Cx"},
        {"", "C3", "cell C3"},
        {"000000000012", "AB000000000012", "row 000000000012: cell AB000000000012"},
        {"000000000012", "AB000000000013", "row 000000000012: cell AB000000000013"},
    };
    for (const auto& c : cases) {
        const std::string row = *c.row ? std::string(" r=\"") + c.row + "\"" : "";
        const std::string message =
            failure("<row" + row + "><c r=\"" + c.cell + "\"><v>x</v></c></row>");
        EXPECT_NE(message.find(where + c.place + ": "), std::string::npos) << message;
    }
    EXPECT_NE(failure(R"(<row r="3"><c r="XFE3"><v>1</v></c></row>)")
                  .find(where + "row 3: cell XFE3: cell reference \"XFE3\" beyond the last column"),
              std::string::npos);
    for (std::size_t size = 1; size <= 10; ++size) {
        const std::string number = std::string("1234567891").substr(0, size);
        for (std::size_t at = 0; at < size; ++at) {
            std::string other = number;
            other[at] = other[at] == '5' ? '6' : '5';
            const std::string message =
                failure("<row r=\"" + number + "\"><c r=\"B" + other + "\"><v>x</v></c></row>");
            EXPECT_NE(
                message.find(where + "row " + number + ": cell B" + other + ": invalid number"),
                std::string::npos)
                << message;
        }
    }
}

// Cells of formats beyond the first 64, whose palette index is looked up each time, and of the
// first ones, looked up once, in any order.
TEST(XlsxCellPaths, StylesOfEveryFormatFollowTheirCells) {
    std::string xfs;
    for (int i = 0; i < 80; ++i) {
        xfs += i % 2 == 1 ? R"(<xf numFmtId="0" fillId="2"/>)" : R"(<xf numFmtId="0"/>)";
    }
    const std::string styles =
        R"(<styleSheet xmlns="http://schemas.openxmlformats.org/spreadsheetml/2006/main">)"
        R"(<fills count="3"><fill><patternFill patternType="none"/></fill>)"
        R"(<fill><patternFill patternType="gray125"/></fill><fill><patternFill patternType="solid">)"
        R"(<fgColor rgb="FFFFFF00"/><bgColor rgb="FFFFFF00"/></patternFill></fill></fills>)"
        R"(<cellStyleXfs count="1"><xf numFmtId="0"/></cellStyleXfs><cellXfs count="80">)" +
        xfs + "</cellXfs></styleSheet>";
    XlsxPackage p;
    p.sheets = {
        {"S",
         R"(<row r="1"><c r="A1" s="65"><v>1</v></c><c r="B1" s="3"><v>2</v></c>)"
         R"(<c r="C1" s="64"><v>3</v></c><c r="D1"><v>4</v></c><c r="E1" s="63"><v>5</v></c>)"
         R"(<c r="F1" s="79" t="str"><v>6</v></c><c r="G1" s="200" t="str"><v>7</v></c></row>)"
         R"(<row r="2"><c r="A2" s="3"><v>1</v></c><c r="B2" s="65"><v>2</v></c>)"
         R"(<c r="C2"><v>3</v></c><c r="D2" s="64"><v>4</v></c><c r="E2" s="0"><v>5</v></c>)"
         R"(<c r="F2" s="200" t="str"><v>6</v></c><c r="G2" s="79" t="str"><v>7</v></c></row>)"}};
    p.styles = styles;
    DecodedXlsx d(p.build());
    const SpreadsheetTable& t = d.table("S");
    EXPECT_EQ(dumpBackgrounds(t),
              "FFFFFF00|FFFFFF00|FFFFFFFF|FFFFFFFF|FFFFFF00|FFFFFF00|-\n"
              "FFFFFF00|FFFFFF00|FFFFFFFF|FFFFFFFF|FFFFFFFF|-|FFFFFF00\n");
    EXPECT_EQ(t.styles()[0][3], CellStyle::defaultStyle());
    EXPECT_EQ(t.styles()[1][2], CellStyle::defaultStyle());
}

// Dates of one day and of days apart, one after another, as the general way writes them.
TEST(XlsxCellPaths, DatesOfTheDayBeforeAndOfOthers) {
    EXPECT_EQ(
        decode(
            R"(<row r="1"><c r="A1" s="2"><v>44817.25</v></c><c r="B1" s="2"><v>44817.75</v></c>)"
            R"(<c r="C1" s="1"><v>44817</v></c><c r="D1" s="2"><v>44818.5</v></c>)"
            R"(<c r="E1" s="1"><v>44817</v></c><c r="F1" s="1"><v>2958466</v></c>)"
            R"(<c r="G1" s="1"><v>44817</v></c><c r="H1" s="2"><v>-0.5</v></c></row>)"),
        "2022-09-13T06:00:00.000|2022-09-13T18:00:00.000|2022-09-13T00:00:00.000|"
        "2022-09-14T12:00:00.000|2022-09-13T00:00:00.000|+010000-01-01T00:00:00.000|"
        "2022-09-13T00:00:00.000|1899-12-29T12:00:00.000\n");
}

// The text written for a day and a time of day is the one XlsxDecoder::dateTimeText gives for
// its serial number, over every year it writes in four digits: each day met once, twice at
// other times of day, and again after others; a year outside them writes nothing and changes
// nothing for the days after it. Times of k/1024 of a day are whole milliseconds (k * 84,375).
TEST(DateTimeText, WritesWhatDateTimeTextGives) {
    constexpr std::int64_t kSerialOf1970 = 25569;
    constexpr std::int64_t kFirst = -693959;  // 0000-01-01
    constexpr std::int64_t kLast = 2958465;   // 9999-12-31
    DateTimeText writer;
    std::mt19937 random(7);
    const auto check = [&](std::int64_t serial, std::int64_t k) {
        const text::Number n =
            k == 0 ? text::Number(serial)
                   : text::Number(static_cast<double>(serial) + static_cast<double>(k) / 1024);
        char out[DateTimeText::kSize];
        ASSERT_TRUE(writer.write(serial - kSerialOf1970, k * 84375, out)) << serial;
        ASSERT_EQ(std::string(out, sizeof out), XlsxDecoder::dateTimeText(n)) << serial << " " << k;
    };
    for (std::int64_t serial = kFirst; serial <= kLast; serial += 1 + random() % 60) {
        check(serial, 0);
        check(serial, random() % 1024);
        check(serial, 1023);
        if (random() % 8 == 0) check(kFirst + random() % (kLast - kFirst), random() % 1024);
    }
    char out[DateTimeText::kSize];
    for (const std::int64_t serial : {kFirst - 1, kLast + 1, kFirst - 400000, kLast + 900000}) {
        check(kLast, 5);
        EXPECT_FALSE(writer.write(serial - kSerialOf1970, 0, out)) << serial;
        check(kLast, 6);
        check(kFirst, 0);
    }
}

}  // namespace
}  // namespace quarn
