/*
 * Feeds the same cell attributes to two readers and expects the same result from both. Attribute
 * lists become a CellAttributes, shortWay and longWay each turn that into an Outcome, and a thrown
 * QuarnError becomes part of the Outcome, so texts and failures are compared alike. The slower
 * reading serves as the expected value; only the answers of isNormalNumber are written out by
 * hand. Repeat counts and paragraph texts are compared directly, without an Outcome. The buffer in
 * shortWay is static and carries over from one cell to the next, so the order of the cases is part
 * of what is tested.
 */
#include <gtest/gtest.h>

#include <charconv>
#include <cstdint>
#include <random>
#include <string>
#include <variant>
#include <vector>

#include "pkg_spreadsheet.h"
#include "src/decoder/src/impl/ods_cells.h"

// The short ways of the streamed pass against the long ones: the text of a typed value must be
// the text the table makes of readTypedValue's value (which the tree pass takes), with the same
// errors, and a paragraph's text must be normalised as text::appendNormalizedNewLines does.

namespace quarn {
namespace {

using ods::CellAttributes;
using ods::CellKind;
using ods::TypedText;

// Both ways are given this one name, so it cannot be the cause of a difference between them.
const std::string kElement = "table:table-cell";

// The text or the error a reading gives.
struct Outcome {
    std::string text;
    // Empty when the reading gave a text; after an error it is the text that stays empty.
    std::string error;
    // Compares both fields, so two failures are equal only when their messages are the same to the
    // letter.
    bool operator==(const Outcome&) const = default;
};

// GoogleTest finds this by argument-dependent lookup, so it has to stay in the namespace of
// Outcome; without it a failed comparison would not show the text or the message.
void PrintTo(const Outcome& o, std::ostream* os) {
    *os << (o.error.empty() ? "text \"" + o.text + "\"" : "error \"" + o.error + "\"");
}

// The long way: the value, then the text the table makes of it (SpreadsheetTable::addValue).
Outcome longWay(const CellAttributes& a) {
    try {
        const CellValue v = ods::readTypedValue(nullptr, kElement, a);
        // The held type decides the text. An integer is what remains after string, double and
        // bool, and std::get throws if the value holds something else.
        if (const auto* s = std::get_if<std::string>(&v)) return {*s, ""};
        if (const auto* d = std::get_if<double>(&v)) return {realText(*d), ""};
        if (const auto* b = std::get_if<bool>(&v)) return {*b ? "true" : "false", ""};
        // The longest 64-bit integer, -9223372036854775808, takes 20 characters, so to_chars
        // cannot run out of room here.
        char buf[24];
        const auto end = std::to_chars(buf, buf + sizeof buf, std::get<std::int64_t>(v)).ptr;
        // to_chars writes no terminating zero, so the string is bounded by the end pointer it
        // returned.
        return {std::string(buf, end), ""};
    } catch (const QuarnError& e) {
        return {"", e.what()};
    }
}

// The kind is asked of the attributes and passed in separately, while longWay hands over the
// attributes alone. True and False come back as plain answers; only Written means that the text
// lies in the buffer.
Outcome shortWay(const CellAttributes& a) {
    // One buffer for every cell, as the pass keeps it: what earlier cells left, long or short,
    // must not show.
    static ods::TypedBuffer out;
    try {
        switch (ods::readTypedText(nullptr, kElement, a.kind(), a, out)) {
            case TypedText::True:
                return {"true", ""};
            case TypedText::False:
                return {"false", ""};
            case TypedText::Written:
                // Copied out of the buffer at once, because the next call writes into the same
                // one.
                return {std::string(out.view()), ""};
        }
    } catch (const QuarnError& e) {
        return {"", e.what()};
    }
    // Reached only if the result is none of the three cases above.
    return {};
}

CellAttributes attributes(const std::vector<std::pair<std::string, std::string>>& attrs) {
    CellAttributes a;
    for (const auto& [name, value] : attrs) a.set(name, value);
    return a;
}

// Both ways read a number of `type` from `value` alike; `formula` is set when not empty.
void expectNumberAlike(const std::string& value, const std::string& type = "float",
                       const std::string& formula = "") {
    std::vector<std::pair<std::string, std::string>> attrs = {{"office:value-type", type},
                                                              {"office:value", value}};
    // An empty formula leaves the attribute out altogether, which is a different input from an
    // attribute with an empty value.
    if (!formula.empty()) attrs.push_back({"table:formula", formula});
    const CellAttributes a = attributes(attrs);
    EXPECT_EQ(shortWay(a), longWay(a)) << type << " \"" << value << "\" " << formula;
    // The "of:=TRUE()" formula makes the number a boolean.
    if (isNormalNumber(value) && formula != "of:=TRUE()") {
        EXPECT_EQ(longWay(a), (Outcome{value, ""})) << "taken as its own text: \"" << value << "\"";
    }
}

TEST(OdsTypedText, ANumberIsItsOwnTextOnlyWhereTheLongWayWritesItBack) {
    struct Case {
        const char* text;
        // The answer expected of isNormalNumber for this text.
        bool normal;
    };
    // A double keeps any decimal of up to 15 significant digits through reading and writing, and
    // the table turns at that count: 99999999999999.9 has 15 digits and is normal,
    // 999999999999999.9 has 16 and is not. A zero after the point counts too, so 12345678901234.0
    // passes and 123456789012345.0 does not. Integers have a wider limit, 18 digits.
    const Case cases[] = {
        // Integers.
        {"0", true},
        {"7", true},
        {"-12", true},
        {"123456789012345678", true},
        {"-123456789012345678", true},
        {"1234567890123456789", false},  // 19 digits: past the exact reading
        {"9223372036854775807", false},
        {"9223372036854775808", false},
        {"-9223372036854775808", false},
        {"-0", false},
        {"+7", false},
        {"007", false},
        {"00", false},
        {" 7", false},
        {"7 ", false},
        {"", false},
        {"-", false},
        {"1-", false},
        // Decimals.
        {"3.25", true},
        {"-0.125", true},
        {"0.5", true},
        {"7.0", true},
        {"-7.0", true},
        {"0.0", false},
        {"-0.0", false},
        {"3.50", false},
        {"3.00", false},
        {"10.0", true},
        {"100.10", false},
        {"03.5", false},
        {"00.5", false},
        {".5", false},
        {"5.", false},
        {"+0.5", false},
        {"1.5e3", false},
        {"1E+021", false},
        {"1e-7", false},
        {"0x10", false},
        {"1.2.3", false},
        {"1,5", false},
        {"NaN", false},
        {"Infinity", false},
        // Magnitudes at the edges of realText's short way and of plain decimals.
        {"0.00001", true},
        {"-0.00001", true},
        {"0.0000099999", true},
        {"0.000001", true},
        {"0.0000001", false},
        {"0.000000123", false},
        {"0.0000012345", true},
        {"0.1234567", true},
        {"123456.7890125", true},
        // Fifteen, sixteen and seventeen digits.
        {"12345678901234.5", true},
        {"0.12345678901234", true},
        {"1.23456789012345", true},
        {"99999999999999.9", true},
        {"999999999999999.9", false},
        {"1.234567890123456", false},
        {"0.30000000000000004", false},
        {"0.1000000000000000055511151231257827", false},
        {"12345678901234.0", true},
        {"123456789012345.0", false},
        {"1125899906842624.0", false},
        {"4503599627370495.5", false},
        {"9007199254740993.0", false},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(isNormalNumber(c.text), c.normal) << "\"" << c.text << "\"";
        expectNumberAlike(c.text);
    }
}

TEST(OdsTypedText, RandomDecimalsReadAlike) {
    // The seed is fixed and the standard defines this generator's output, so every run tests the
    // same texts and a failure can be repeated.
    std::mt19937_64 random(20270103);
    for (int i = 0; i < 20000; ++i) {
        // Up to eighteen digits, the point anywhere or nowhere, a sign, zeros at either end.
        std::string digits;
        const int count = 1 + static_cast<int>(random() % 18);
        for (int k = 0; k < count; ++k) digits += static_cast<char>('0' + random() % 10);
        // One text in four or so gets up to seven more zeros in front, and as many get up to three
        // behind, on top of the digits counted above.
        const int leadingZeros = random() % 4 == 0 ? static_cast<int>(random() % 8) : 0;
        const int trailingZeros = random() % 4 == 0 ? static_cast<int>(random() % 4) : 0;
        digits = std::string(static_cast<std::size_t>(leadingZeros), '0') + digits +
                 std::string(static_cast<std::size_t>(trailingZeros), '0');
        std::string text = random() % 3 == 0 ? "-" : "";
        // The range includes the size itself, which stands for no point. With the digits 0123,
        // point 0 gives 0.0123, point 1 gives 0.123 and point 4 gives 0123.
        const std::size_t point = random() % (digits.size() + 1);
        if (point == digits.size()) {
            text += digits;
        } else {
            // A point after an empty integer part stands after a zero.
            text += (point == 0 ? "0" : digits.substr(0, point)) + "." + digits.substr(point);
        }
        expectNumberAlike(text);
        // EXPECT_EQ does not stop the test, so without this one fault could be reported up to
        // 20000 times.
        if (HasFailure()) return;
    }
}

TEST(OdsTypedText, NumbersOfEveryTypeAndFormulaReadAlike) {
    for (const char* type : {"float", "percentage", "currency"}) {
        for (const char* formula : {"", "of:=TRUE()", "of:=FALSE()", "of:=1+1"}) {
            // The values 1 and 0 meet the boolean formulas in several spellings, and the last two,
            // x and the empty text, are no numbers under any type or formula.
            for (const char* value : {"1", "0", "1.0", "2", "-1", "0.25", " 1 ", "1e0", "x", ""}) {
                expectNumberAlike(value, type, formula);
            }
        }
    }
}

TEST(OdsTypedText, DatesBooleansAndTimesReadAlike) {
    struct Case {
        const char* type;
        const char* attribute;  // empty: none
        const char* value;
    };
    // Years 0000 and 2000 are leap years by the rule of 400, 1900 is none by the rule of 100, and
    // 2023 is an ordinary year. The very long time is followed by short ones, so that leftovers in
    // the shared buffer would show.
    const Case cases[] = {
        {"date", "office:date-value", "2022-09-13"},
        {"date", "office:date-value", "0000-02-29"},
        {"date", "office:date-value", "1900-02-29"},
        {"date", "office:date-value", "2000-02-29"},
        {"date", "office:date-value", "2023-02-29"},
        {"date", "office:date-value", "2024-12-31"},
        {"date", "office:date-value", "2024-13-01"},
        {"date", "office:date-value", "2024-00-10"},
        {"date", "office:date-value", "2024-04-31"},
        {"date", "office:date-value", "2024-04-00"},
        {"date", "office:date-value", "2024-4-01"},
        {"date", "office:date-value", "2024/04/01"},
        {"date", "office:date-value", "20240401"},
        {"date", "office:date-value", "2024-04-0a"},
        {"date", "office:date-value", "+2024-04-01"},
        {"date", "office:date-value", "-0044-03-15"},
        {"date", "office:date-value", "12024-04-01"},
        {"date", "office:date-value", "2024-04-01T10:20:30"},
        {"date", "office:date-value", "2024-04-01T24:00:00"},
        {"date", "office:date-value", "2024-04-01T10:20:30.5+01:00"},
        {"date", "office:date-value", "2024-04-01Z"},
        {"date", "office:date-value", ""},
        {"date", "", ""},
        {"boolean", "office:boolean-value", "true"},
        {"boolean", "office:boolean-value", "TRUE"},
        {"boolean", "office:boolean-value", "false"},
        {"boolean", "office:boolean-value", "1"},
        {"boolean", "", ""},
        {"time", "office:time-value", "PT10H20M30S"},
        {"time", "office:time-value", "PT"},
        {"time", "office:time-value",
         "PT0000000000000000000000000000000000000000000000000000000010H20M30S"},
        {"time", "office:time-value", "PT1H"},
        {"time", "office:time-value", "PTS"},
        {"time", "office:time-value", "PT1H2M3S"},
        {"time", "office:time-value", "P"},
        {"time", "", ""},
        {"float", "", ""},
    };
    for (const Case& c : cases) {
        std::vector<std::pair<std::string, std::string>> attrs = {{"office:value-type", c.type}};
        // Tells a missing attribute from one that is present but empty; the dates have a case of
        // each.
        if (*c.attribute != '\0') attrs.push_back({c.attribute, c.value});
        const CellAttributes a = attributes(attrs);
        EXPECT_EQ(shortWay(a), longWay(a))
            << c.type << " " << c.attribute << "=\"" << c.value << "\"";
    }
}

TEST(OdsTypedText, PlainRepeatCountsReadAsTheCheckedReading) {
    // The values step from 18 digits to 19, then to the largest 64-bit integer and to one more
    // than it.
    for (const char* raw :
         {"0", "1", "16384", "007", "123456789012345678", "1234567890123456789",
          "9223372036854775807", "9223372036854775808", "", " 2", "2 ", "+2", "-2", "0x10", "2x"}) {
        // Fresh for each value, so that an error from an earlier one cannot be taken for this
        // one's.
        std::string shortError;
        std::string longError;
        const std::int64_t shortCount = ods::readRepeat(nullptr, "a", raw, shortError);
        const std::int64_t longCount = ods::readRepeatSlowly(nullptr, "a", raw, longError);
        EXPECT_EQ(shortCount, longCount) << "\"" << raw << "\"";
        EXPECT_EQ(shortError, longError) << "\"" << raw << "\"";
    }
}

TEST(OdsParagraphText, ShortTextsKeepTheirCrLfPairsMadeLf) {
    // A CR, or a CR LF pair, at every place of texts up to past the short way's 16 bytes.
    for (std::size_t size = 1; size <= 20; ++size) {
        for (std::size_t at = 0; at < size; ++at) {
            // The last form puts a lone CR directly before a CR LF pair.
            for (const char* cr : {"\r", "\r\n", "\r\r\n"}) {
                std::string s(size, 'x');
                // One x gives way to the whole sequence, so the text grows: size 3 with a CR LF at
                // 1 becomes four bytes, and the longest text has 22.
                s.replace(at, 1, cr);
                ods::ParagraphText text;
                text.beginParagraph();
                // Puts a character in front, so the text under test is appended to a paragraph
                // that is not empty.
                text.appendText("<");
                text.appendText(s);
                // The local variable named text does not hide the namespace here, since a name
                // before :: is looked up only among namespaces and types.
                EXPECT_EQ(text.str(), "<" + text::normalizeNewLines(s))
                    << "size " << size << ", at " << at;
            }
        }
    }
}

}  // namespace
}  // namespace quarn
