/*
 * Turns the XML tree of an OpenDocument data style into a number-format code string. The reading
 * pass appends one piece of code per child element, in document order, and keeps the result under
 * the style's name, with its conditions held apart as references to other styles. The lookup joins
 * those references into sections only when a code is asked for, so it belongs after the whole
 * content has been read: a style may refer to one defined later. The small helpers above the class
 * methods write digits and literal text and keep counts from the file within bounds.
 */
#include "ods_number_format.h"

#include <cstdint>
#include <string>

#include "../decoder/src/impl/ods_common.h"
#include "../store/read_bounds.h"

namespace quarn::detail {

namespace {

using xml::XmlReader;
using Token = XmlReader::Token;
using ods::is;

// The most digits a code spells out for a count the file states.
constexpr std::int64_t kMostDigits = 30;

// A missing, empty or non-numeric attribute, or one longer than four characters, gives `absent`;
// the length test also keeps `n` at 9999 or less, so the sum cannot overflow. Larger counts are
// cut: "7" gives 7, "45" gives 30, "12345" and "-1" give `absent`.
std::int64_t count(const XmlReader& r, std::string_view attribute, std::int64_t absent) {
    const auto value = r.attribute(attribute);
    if (!value || value->empty() || value->size() > 4) return absent;
    std::int64_t n = 0;
    for (const char c : *value) {
        if (c < '0' || c > '9') return absent;
        n = n * 10 + (c - '0');
    }
    return n < kMostDigits ? n : kMostDigits;
}

bool isLong(const XmlReader& r) {
    const auto style = r.attribute("number:style");
    return style && *style == "long";
}

// A literal text of the code: the characters a code shows as they are stand bare, anything
// else in quotes.
void appendLiteral(std::string& code, std::string_view text) {
    // One character outside the list puts the whole text in quotes: "/" stays bare, while " kg"
    // becomes " kg" within quotes. Left bare, a letter such as d or h would be taken for a date or
    // time token. An empty text becomes a pair of quotes.
    bool bare = !text.empty();
    for (const char c : text) {
        if (std::string_view(" -/.:,()%+$").find(c) == std::string_view::npos) bare = false;
    }
    if (bare) {
        code += text;
        return;
    }
    code += '"';
    for (const char c : text) {
        if (c == '"') {
            code += "\\\"";
        } else {
            code += c;
        }
    }
    code += '"';
}

// The digits of a number: the integer part (grouped when asked), the decimals.
void appendNumber(std::string& code, const XmlReader& r) {
    const std::int64_t integers = count(r, "number:min-integer-digits", 1);
    const std::int64_t decimals = count(r, "number:decimal-places", 0);
    // Decimals beyond the minimum are optional and written as '#': 3 places with a minimum of 1
    // give ".0##". Without the attribute every place is a '0'.
    const std::int64_t shown = count(r, "number:min-decimal-places", decimals);
    const auto grouping = r.attribute("number:grouping");
    std::string whole(static_cast<std::size_t>(integers), '0');
    // Padding to four places guarantees a digit before the comma and makes the insert position
    // valid. With one integer digit, "0" becomes "###0" and then "#,##0"; with none, the result is
    // "#,###".
    if (grouping && *grouping == "true") {
        while (whole.size() < 4) whole.insert(whole.begin(), '#');
        whole.insert(whole.size() - 3, ",");
    } else if (whole.empty()) {
        whole = "#";
    }
    code += whole;
    if (decimals > 0) {
        code += '.';
        for (std::int64_t i = 0; i < decimals; ++i) code += i < shown ? '0' : '#';
    }
}

}  // namespace

bool OdsDataStyles::isDataStyle(std::string_view element) {
    return is(element, "number:number-style") || is(element, "number:currency-style") ||
           is(element, "number:percentage-style") || is(element, "number:date-style") ||
           is(element, "number:time-style") || is(element, "number:boolean-style") ||
           is(element, "number:text-style");
}

void OdsDataStyles::read(XmlReader& r, ReadBounds& bounds) {
    const auto nameAttr = r.attribute("style:name");
    const bool time = is(r.name(), "number:time-style");
    const auto overflow = r.attribute("number:truncate-on-overflow");
    // A time whose hours may pass a day shows them in brackets.
    const bool elapsed = time && overflow && *overflow == "false";
    const int depth = r.depth();
    // A style without children has no end to read up to, so it is left unstored and a later lookup
    // of its name finds nothing.
    if (r.isSelfClosing()) return;
    Style style;
    std::string& code = style.own;
    // The element whose text is being read (number:text, number:currency-symbol), and its text.
    int textDepth = 0;
    std::string text;
    bool currency = false;
    for (Token t = r.next(); t != Token::End; t = r.next()) {
        if (t == Token::EndElement && r.depth() == depth) break;
        // Text may arrive in several tokens, so it is gathered here and written only at the
        // element's end.
        if (t == Token::Text && textDepth != 0) {
            text += r.text();
            continue;
        }
        if (t == Token::EndElement && r.depth() == textDepth) {
            if (currency) {
                code += "[$" + text + "]";
            } else {
                appendLiteral(code, text);
            }
            textDepth = 0;
            continue;
        }
        // Only direct children of the style contribute; anything nested deeper, text included, is
        // passed over.
        if (t != Token::StartElement || r.depth() != depth + 1) continue;
        const std::string_view e = r.name();
        if (is(e, "number:text") || is(e, "number:currency-symbol")) {
            currency = is(e, "number:currency-symbol");
            text.clear();
            // An empty element brings no end token to wait for; setting `textDepth` here would
            // make the following content count as its text.
            if (r.isSelfClosing()) continue;
            textDepth = r.depth();
        } else if (is(e, "number:number")) {
            appendNumber(code, r);
        } else if (is(e, "number:scientific-number")) {
            appendNumber(code, r);
            code += "E+";
            code.append(static_cast<std::size_t>(count(r, "number:min-exponent-digits", 2)), '0');
        } else if (is(e, "number:fraction")) {
            const std::int64_t integers = count(r, "number:min-integer-digits", 0);
            code += integers > 0 ? std::string(static_cast<std::size_t>(integers), '0') : "#";
            code += ' ';
            code.append(static_cast<std::size_t>(count(r, "number:min-numerator-digits", 1)), '?');
            code += '/';
            if (const auto d = r.attribute("number:denominator-value"); d && !d->empty()) {
                appendLiteral(code, *d);
            } else {
                code.append(static_cast<std::size_t>(count(r, "number:min-denominator-digits", 1)),
                            '?');
            }
        } else if (is(e, "number:year")) {
            code += isLong(r) ? "yyyy" : "yy";
        } else if (is(e, "number:month")) {
            const auto textual = r.attribute("number:textual");
            const bool named = textual && *textual == "true";
            code += named ? (isLong(r) ? "mmmm" : "mmm") : (isLong(r) ? "mm" : "m");
        } else if (is(e, "number:day")) {
            code += isLong(r) ? "dd" : "d";
        } else if (is(e, "number:day-of-week")) {
            code += isLong(r) ? "dddd" : "ddd";
        } else if (is(e, "number:hours")) {
            const char* hours = isLong(r) ? "hh" : "h";
            code += elapsed ? std::string("[") + hours + "]" : std::string(hours);
        } else if (is(e, "number:minutes")) {
            // Minutes and months share the letter m. NumberFormat tells them apart by position:
            // after an hour or before a second it means minutes.
            code += isLong(r) ? "mm" : "m";
        } else if (is(e, "number:seconds")) {
            code += isLong(r) ? "ss" : "s";
            const std::int64_t places = count(r, "number:decimal-places", 0);
            if (places > 0) code += "." + std::string(static_cast<std::size_t>(places), '0');
        } else if (is(e, "number:am-pm")) {
            code += "AM/PM";
        } else if (is(e, "number:era")) {
            code += isLong(r) ? "gggg" : "gg";
        } else if (is(e, "number:quarter")) {
            code += isLong(r) ? "QQ" : "Q";
        } else if (is(e, "number:week-of-year")) {
            code += "WW";
        } else if (is(e, "number:boolean")) {
            code += "BOOLEAN";
        } else if (is(e, "number:text-content")) {
            code += '@';
        } else if (is(e, "style:text-properties")) {
            const auto color = r.attribute("fo:color");
            // The colour goes to the front of whatever has been written so far. Other colours are
            // dropped.
            if (color && (*color == "#ff0000" || *color == "#FF0000")) code.insert(0, "[RED]");
        } else if (is(e, "style:map")) {
            const auto condition = r.attribute("style:condition");
            const auto apply = r.attribute("style:apply-style-name");
            if (condition && apply) {
                std::string_view c = *condition;
                // "value()>=0" is kept as ">=0", ready to be put in brackets.
                if (c.substr(0, 7) == "value()") c.remove_prefix(7);
                style.maps.emplace_back(std::string(c), std::string(*apply));
            }
        }
    }
    // Checked only after the loop, so that a style without a name is still consumed to its end.
    if (!nameAttr) return;
    std::int64_t bytes = static_cast<std::int64_t>(nameAttr->size() + style.own.size());
    for (const auto& [condition, apply] : style.maps) {
        bytes += static_cast<std::int64_t>(condition.size() + apply.size());
    }
    // Counted before the style is stored, with the sizes of its name, code and conditions.
    bounds.addEntries("styles", 1, bytes);
    // A later style of the same name replaces the earlier one.
    _styles.insert_or_assign(std::string(*nameAttr), std::move(style));
}

std::string OdsDataStyles::code(std::string_view name) const {
    const auto found = _styles.find(std::string(name));
    if (found == _styles.end()) return {};
    std::string code;
    // With own code "-0.00" and a map from ">=0" to a style whose code is "0.00", the result is
    // "[>=0]0.00;-0.00". Only the mapped style's own code is taken, not its maps, so styles that
    // refer to each other cannot loop.
    for (const auto& [condition, apply] : found->second.maps) {
        const auto mapped = _styles.find(apply);
        // A condition whose style is not known loses its section; the others stay.
        if (mapped == _styles.end()) continue;
        code += "[" + condition + "]" + mapped->second.own + ";";
    }
    return code + found->second.own;
}

}  // namespace quarn::detail
