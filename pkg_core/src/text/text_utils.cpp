/*
 * Decodes, checks and converts text held as UTF-8, and turns numbers into text and back. One
 * private function judges whether the bytes at an offset form a whole sequence; the decoder, the
 * validators and the message formatter build on its answer, and trimming and UTF-16 positions
 * build on the decoder. The number readers trim first, then try an integer or a real form in an
 * order that decides the result. Case mapping handles ASCII itself and gives other text to ICU.
 * The only state kept between calls is the ICU case map and a "C" locale, each created at first
 * use and then reused.
 */
#include "text_utils.h"

#include <unicode/ucasemap.h>
#include <unicode/ustring.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <clocale>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <memory>

#if defined(__APPLE__)
#include <xlocale.h>
#else
#include <locale.h>
#endif

#include "../errors/quarn_error.h"
#include "../portable/real_from_chars.h"

namespace quarn::text {

namespace {

bool isContinuation(unsigned char b) {
    return (b & 0xC0) == 0x80;
}

// Length of the well-formed UTF-8 sequence at `i`, or 0 when the bytes there are ill-formed.
std::size_t sequenceLength(std::string_view s, std::size_t i) {
    // The caller guarantees i < s.size(); the bytes after the lead are read only once n shows that
    // they exist.
    const auto b0 = static_cast<unsigned char>(s[i]);
    const std::size_t n = s.size() - i;
    if (b0 < 0x80) return 1;
    // 0x80 to 0xBF are continuation bytes and cannot start a sequence; 0xC0 and 0xC1 could only
    // encode values below U+0080, which one byte already holds.
    if (b0 < 0xC2) return 0;
    if (b0 < 0xE0) return (n >= 2 && isContinuation(s[i + 1])) ? 2 : 0;
    if (b0 < 0xF0) {
        if (n < 3) return 0;
        // The second byte carries the extra limits for some leads. They test one side only, since
        // isContinuation below holds it to 0x80..0xBF: after 0xE0 that leaves 0xA0..0xBF, after
        // 0xED 0x80..0x9F.
        const auto b1 = static_cast<unsigned char>(s[i + 1]);
        if (b0 == 0xE0 && b1 < 0xA0) return 0;  // overlong
        if (b0 == 0xED && b1 > 0x9F) return 0;  // surrogate
        return (isContinuation(b1) && isContinuation(s[i + 2])) ? 3 : 0;
    }
    if (b0 < 0xF5) {
        if (n < 4) return 0;
        const auto b1 = static_cast<unsigned char>(s[i + 1]);
        if (b0 == 0xF0 && b1 < 0x90) return 0;  // overlong
        if (b0 == 0xF4 && b1 > 0x8F) return 0;  // above U+10FFFF
        return (isContinuation(b1) && isContinuation(s[i + 2]) && isContinuation(s[i + 3])) ? 4 : 0;
    }
    return 0;
}

bool isAscii(std::string_view s) {
    for (char c : s) {
        if (static_cast<unsigned char>(c) >= 0x80) return false;
    }
    return true;
}

}  // namespace

// Needs i < s.size(). The masks below do no checking of their own and rely on sequenceLength
// having accepted the bytes.
char32_t nextCodePoint(std::string_view s, std::size_t& i) {
    const std::size_t len = sequenceLength(s, i);
    const auto b0 = static_cast<unsigned char>(s[i]);
    switch (len) {
        case 1:
            i += 1;
            return b0;
        case 2: {
            // The lead gives the high five bits and the next byte the low six: C3 A9 gives (0x03
            // << 6) | 0x29 = 0xE9.
            char32_t c = ((b0 & 0x1F) << 6) | (static_cast<unsigned char>(s[i + 1]) & 0x3F);
            i += 2;
            return c;
        }
        case 3: {
            char32_t c = ((b0 & 0x0F) << 12) |
                         ((static_cast<unsigned char>(s[i + 1]) & 0x3F) << 6) |
                         (static_cast<unsigned char>(s[i + 2]) & 0x3F);
            i += 3;
            return c;
        }
        case 4: {
            char32_t c = ((b0 & 0x07) << 18) |
                         ((static_cast<unsigned char>(s[i + 1]) & 0x3F) << 12) |
                         ((static_cast<unsigned char>(s[i + 2]) & 0x3F) << 6) |
                         (static_cast<unsigned char>(s[i + 3]) & 0x3F);
            i += 4;
            return c;
        }
        default:
            // Moving on by a single byte makes loops over the text end, and lets a good sequence
            // right after a bad byte still be decoded.
            i += 1;
            return 0xFFFD;
    }
}

// Encodes whatever it is given: surrogates and values above U+10FFFF are not refused here, so the
// UTF-16 and UTF-32 readers reject them before calling. U+20AC takes the three-byte branch and
// gives E2 82 AC.
void appendUtf8(std::string& out, char32_t c) {
    if (c < 0x80) {
        out.push_back(static_cast<char>(c));
    } else if (c < 0x800) {
        out.push_back(static_cast<char>(0xC0 | (c >> 6)));
        out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
    } else if (c < 0x10000) {
        out.push_back(static_cast<char>(0xE0 | (c >> 12)));
        out.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
    } else {
        out.push_back(static_cast<char>(0xF0 | (c >> 18)));
        out.push_back(static_cast<char>(0x80 | ((c >> 12) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
    }
}

std::size_t utf16Length(std::string_view s) {
    std::size_t n = 0;
    for (char ch : s) {
        const auto b = static_cast<unsigned char>(ch);
        // In well-formed text each code point has exactly one byte that is no continuation, so
        // counting those needs no decoding. A lead of 0xF0 or more starts a four-byte sequence,
        // which is a surrogate pair in UTF-16.
        if (!isContinuation(b)) n += (b >= 0xF0) ? 2 : 1;
    }
    return n;
}

std::size_t utf16ToByteOffset(std::string_view s, std::size_t pos) {
    std::size_t units = 0;
    std::size_t i = 0;
    while (units < pos) {
        if (i >= s.size()) return std::string_view::npos;
        const char32_t c = nextCodePoint(s, i);
        units += (c >= 0x10000) ? 2 : 1;
    }
    // A pair moves units by two and can step over pos: with one emoji as the text, pos 1 ends at
    // units 2 and gives npos, while pos 2 gives byte offset 4. A pos equal to the length gives
    // s.size().
    return units == pos ? i : std::string_view::npos;
}

std::string utf16Substr(std::string_view s, std::size_t start, std::size_t end) {
    // In ASCII text a byte is a code unit, so the positions are byte offsets already.
    if (isAscii(s)) return std::string(s.substr(start, end - start));
    std::string out;
    std::size_t units = 0;
    std::size_t i = 0;
    while (i < s.size() && units < end) {
        const std::size_t from = i;
        const char32_t c = nextCodePoint(s, i);
        const std::size_t width = (c >= 0x10000) ? 2 : 1;
        // A character is copied as its source bytes when all its units lie in the range. For "a",
        // an emoji and "b", the emoji holds units 1 and 2: [0, 2) gives "a" and U+FFFD, [2, 4)
        // gives U+FFFD and "b".
        if (units >= start && units + width <= end) {
            out.append(s.substr(from, i - from));
        } else if (units + width > start) {
            out.append("\xEF\xBF\xBD");  // one half of a surrogate pair
        }
        units += width;
    }
    return out;
}

std::size_t utf8ValidPrefix(std::string_view bytes) {
    std::size_t i = 0;
    const std::size_t n = bytes.size();
    while (i < n) {
        // Skip ASCII 32 bytes at a time, which the compiler does in a few vector loads (the
        // large XML parts are checked whole, and are mostly ASCII), then eight at a time.
        while (i + 32 <= n) {
            // The words are filled with memcpy because the text may start at any address. A set
            // high bit in any byte means non-ASCII, whatever the byte order.
            std::uint64_t w[4];
            std::memcpy(w, bytes.data() + i, 32);
            if ((w[0] | w[1] | w[2] | w[3]) & 0x8080808080808080ULL) break;
            i += 32;
        }
        while (i + 8 <= n) {
            std::uint64_t w;
            std::memcpy(&w, bytes.data() + i, 8);
            if (w & 0x8080808080808080ULL) break;
            i += 8;
        }
        if (i >= n) break;
        // The block loops stop at the start of a block holding a non-ASCII byte, so the ASCII
        // before that byte is passed singly. Skipped blocks are pure ASCII, hence i always stands
        // at the start of a sequence.
        if (static_cast<unsigned char>(bytes[i]) < 0x80) {
            ++i;
            continue;
        }
        const std::size_t len = sequenceLength(bytes, i);
        if (len == 0) return i;
        i += len;
    }
    return n;
}

bool isValidUtf8(std::string_view bytes) {
    return utf8ValidPrefix(bytes) == bytes.size();
}

std::string_view requireUtf8(std::string_view bytes, std::string_view what) {
    std::size_t i = 0;
    while (i < bytes.size()) {
        const std::size_t len = sequenceLength(bytes, i);
        // The offset reported is that of the sequence's first byte, also when the fault lies in a
        // later byte or the text ends too soon.
        if (len == 0) {
            throw FormatError(std::string(what) + ": invalid UTF-8 at byte offset " +
                              std::to_string(i));
        }
        i += len;
    }
    return bytes;
}

// The limit counts bytes read from s, not bytes written: an escape such as \x1F takes four
// characters for one byte. Backslashes in the text are not doubled, so the result is for reading
// and cannot be turned back.
std::string forMessage(std::string_view s, std::size_t most) {
    static constexpr char kHex[] = "0123456789ABCDEF";
    std::string out;
    out.reserve(std::min(s.size(), most) + 8);
    std::size_t i = 0;
    while (i < s.size() && i < most) {
        const auto c = static_cast<unsigned char>(s[i]);
        if (c >= 0x80) {
            const std::size_t len = sequenceLength(s, i);
            if (len != 0) {
                // A character that would cross the limit is left out whole: with most = 200, a
                // three-byte one at offset 199 ends the loop there. An ill-formed byte skips this
                // block and is escaped in hexadecimal below.
                if (i + len > most) break;
                out.append(s.substr(i, len));
                i += len;
                continue;
            }
        }
        ++i;
        switch (c) {
            case '\n':
                out += "\\n";
                continue;
            case '\t':
                out += "\\t";
                continue;
            case '\r':
                out += "\\r";
                continue;
            case '\0':
                out += "\\0";
                continue;
            default:
                break;
        }
        if (c < 0x20 || c >= 0x7F) {
            out += "\\x";
            out += kHex[c >> 4];
            out += kHex[c & 15];
        } else {
            out += static_cast<char>(c);
        }
    }
    if (i < s.size()) out += "...";
    return out;
}

std::string latin1ToUtf8(std::string_view bytes) {
    std::string out;
    out.reserve(bytes.size() + bytes.size() / 8);
    // The cast to unsigned char keeps bytes from 0x80 up from being sign-extended into huge code
    // points where char is signed.
    for (char ch : bytes) appendUtf8(out, static_cast<unsigned char>(ch));
    return out;
}

std::optional<std::string> utf16ToUtf8(std::string_view bytes, bool bigEndian) {
    // An even size also guarantees that unit can read the second byte of every pair.
    if (bytes.size() % 2 != 0) return std::nullopt;
    const auto unit = [&](std::size_t i) -> char32_t {
        const auto a = static_cast<unsigned char>(bytes[i]);
        const auto b = static_cast<unsigned char>(bytes[i + 1]);
        return bigEndian ? (a << 8 | b) : (b << 8 | a);
    };
    std::string out;
    out.reserve(bytes.size() / 2 + bytes.size() / 8);
    for (std::size_t i = 0; i < bytes.size(); i += 2) {
        char32_t c = unit(i);
        // A low surrogate met here has no high one before it, since a proper pair is consumed
        // whole below.
        if (c >= 0xDC00 && c <= 0xDFFF) return std::nullopt;
        if (c >= 0xD800 && c <= 0xDBFF) {
            if (i + 2 >= bytes.size()) return std::nullopt;
            const char32_t low = unit(i + 2);
            if (low < 0xDC00 || low > 0xDFFF) return std::nullopt;
            // Each half carries ten bits above 0x10000: D83D DE00 gives 0x10000 + (0x3D << 10) +
            // 0x200 = 0x1F600. The extra step of i then passes the low half.
            c = 0x10000 + ((c - 0xD800) << 10) + (low - 0xDC00);
            i += 2;
        }
        appendUtf8(out, c);
    }
    return out;
}

std::optional<std::string> utf32ToUtf8(std::string_view bytes, bool bigEndian) {
    if (bytes.size() % 4 != 0) return std::nullopt;
    std::string out;
    out.reserve(bytes.size() / 4 + bytes.size() / 16);
    for (std::size_t i = 0; i < bytes.size(); i += 4) {
        char32_t c = 0;
        for (std::size_t k = 0; k < 4; ++k) {
            // Bytes are taken from the most significant down in either order, so the shift below
            // serves both.
            const auto b = static_cast<unsigned char>(bytes[i + (bigEndian ? k : 3 - k)]);
            c = c << 8 | b;
        }
        if (c > 0x10FFFF || (c >= 0xD800 && c <= 0xDFFF)) return std::nullopt;
        appendUtf8(out, c);
    }
    return out;
}

bool isWhitespace(char32_t c) {
    // Together with the next test this settles ASCII without going through the longer list.
    if (c <= 0x20) return c == 0x20 || (c >= 0x09 && c <= 0x0D);
    if (c < 0x85) return false;
    return c == 0x85 || c == 0xA0 || c == 0x1680 || (c >= 0x2000 && c <= 0x200A) || c == 0x2028 ||
           c == 0x2029 || c == 0x202F || c == 0x205F || c == 0x3000 || c == 0xFEFF;
}

// The result is a view into the same storage as s and lives no longer than it. A text of white
// space alone gives an empty view.
std::string_view trim(std::string_view s) {
    std::size_t begin = 0;
    while (begin < s.size()) {
        std::size_t next = begin;
        if (!isWhitespace(nextCodePoint(s, next))) break;
        begin = next;
    }
    std::size_t end = s.size();
    while (end > begin) {
        // UTF-8 is decoded forwards, so the search from the end first steps back over continuation
        // bytes to a possible lead.
        std::size_t lead = end - 1;
        while (lead > begin && isContinuation(s[lead])) --lead;
        std::size_t next = lead;
        const char32_t c = nextCodePoint(s, next);
        // The decoded character must finish exactly at end. For a space followed by a stray 0x80,
        // lead reaches the space but next stops one byte short, so nothing is cut.
        if (next != end || !isWhitespace(c)) break;
        end = lead;
    }
    return s.substr(begin, end - begin);
}

namespace {

// Opened once and never closed, as upper and lower case mapping share it for the life of the
// process. The language makes the first initialisation happen once even when threads arrive
// together.
UCaseMap* rootCaseMap() {
    static UCaseMap* map = [] {
        UErrorCode err = U_ZERO_ERROR;
        UCaseMap* m = ucasemap_open("", 0, &err);
        return U_SUCCESS(err) ? m : nullptr;
    }();
    return map;
}

using Utf8CaseFn = int32_t (*)(const UCaseMap*, char*, int32_t, const char*, int32_t, UErrorCode*);

std::string mapCase(std::string_view s, Utf8CaseFn fn) {
    // A first guess that can be too small, as mapping may lengthen text: U+0390 grows from 2 bytes
    // to 6 in upper case, so ten of them get 38 bytes and need 60.
    std::string out(s.size() + s.size() / 2 + 8, '\0');
    for (int attempt = 0; attempt < 2; ++attempt) {
        UErrorCode err = U_ZERO_ERROR;
        const int32_t len = fn(rootCaseMap(), out.data(), static_cast<int32_t>(out.size()),
                               s.data(), static_cast<int32_t>(s.size()), &err);
        if (err == U_BUFFER_OVERFLOW_ERROR) {
            // On overflow ICU returns the full length needed, so the second attempt fits. With no
            // room for a terminator ICU gives only a warning, which U_FAILURE does not count.
            out.assign(static_cast<std::size_t>(len), '\0');
            continue;
        }
        // Case mapping reports no error to its caller: when ICU fails, the text comes back
        // unchanged.
        if (U_FAILURE(err)) return std::string(s);
        out.resize(static_cast<std::size_t>(len));
        return out;
    }
    return std::string(s);
}

}  // namespace

std::string toUpper(std::string_view s) {
    if (isAscii(s)) {
        std::string out(s);
        for (char& c : out) {
            if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 32);
        }
        return out;
    }
    return mapCase(s, ucasemap_utf8ToUpper);
}

std::string toLower(std::string_view s) {
    if (isAscii(s)) {
        std::string out(s);
        for (char& c : out) {
            if (c >= 'A' && c <= 'Z') c = static_cast<char>(c + 32);
        }
        return out;
    }
    return mapCase(s, ucasemap_utf8ToLower);
}

namespace {

bool isDigit(char c) {
    return c >= '0' && c <= '9';
}

int hexValue(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

}  // namespace

std::optional<std::int64_t> tryParseInteger(std::string_view s) {
    s = trim(s);
    if (s.empty()) return std::nullopt;
    bool negative = false;
    std::size_t i = 0;
    if (s[0] == '+' || s[0] == '-') {
        negative = s[0] == '-';
        i = 1;
    }
    // Accumulate as a negative number so that the smallest 64-bit value is reachable.
    constexpr std::int64_t kMin = std::numeric_limits<std::int64_t>::min();
    std::int64_t acc = 0;
    // Needs at least one character after the "x"; a bare "0x" falls to the decimal branch and is
    // refused at the "x". A sign may stand in front: "-0x10" is -16.
    if (s.size() - i > 2 && s[i] == '0' && (s[i + 1] == 'x' || s[i + 1] == 'X')) {
        i += 2;
        for (; i < s.size(); ++i) {
            const int v = hexValue(s[i]);
            if (v < 0) return std::nullopt;
            // The same bound as in the decimal branch, for base 16. Hexadecimal is read as a
            // magnitude, not a bit pattern, so sixteen F digits are out of range rather than -1.
            if (acc < (kMin + v) / 16) return std::nullopt;
            acc = acc * 16 - v;
        }
    } else {
        if (i == s.size()) return std::nullopt;
        for (; i < s.size(); ++i) {
            if (!isDigit(s[i])) return std::nullopt;
            const int v = s[i] - '0';
            // Tests before multiplying, as signed overflow is undefined. Division rounds towards
            // zero, which gives the smallest acc that still fits: at acc = -922337203685477580 the
            // digit 8 reaches the minimum exactly, while for 9 the bound is -922337203685477579
            // and the text is refused.
            if (acc < (kMin + v) / 10) return std::nullopt;
            acc = acc * 10 - v;
        }
    }
    if (negative) return acc;
    // The minimum has no positive counterpart, so 9223372036854775808 without a minus is out of
    // range.
    if (acc == kMin) return std::nullopt;
    return -acc;
}

std::int64_t parseInteger(std::string_view s) {
    if (auto v = tryParseInteger(s)) return *v;
    throw FormatError("Invalid integer: \"" + std::string(s) + "\"");
}

namespace {

// Matches [+-]?(\d+(\.\d*)?|\.\d+)([eE][+-]?\d+)? exactly.
bool isDecimalLiteral(std::string_view s) {
    std::size_t i = 0;
    if (i < s.size() && (s[i] == '+' || s[i] == '-')) ++i;
    std::size_t digits = 0;
    while (i < s.size() && isDigit(s[i])) ++i, ++digits;
    if (i < s.size() && s[i] == '.') {
        ++i;
        while (i < s.size() && isDigit(s[i])) ++i, ++digits;
    }
    // Digits on both sides of the point are counted together, so "7." and ".5" pass and "." does
    // not.
    if (digits == 0) return false;
    if (i < s.size() && (s[i] == 'e' || s[i] == 'E')) {
        ++i;
        if (i < s.size() && (s[i] == '+' || s[i] == '-')) ++i;
        std::size_t expDigits = 0;
        while (i < s.size() && isDigit(s[i])) ++i, ++expDigits;
        if (expDigits == 0) return false;
    }
    return i == s.size();
}

double strtodC(const std::string& s) {
    // A fixed locale keeps "." as the decimal point whatever locale the program has set. It is
    // created once and kept.
    static locale_t c = newlocale(LC_ALL_MASK, "C", static_cast<locale_t>(nullptr));
    return strtod_l(s.c_str(), nullptr, c);
}

std::optional<double> tryParseReal(std::string_view s) {
    s = trim(s);
    if (s == "NaN") return std::numeric_limits<double>::quiet_NaN();
    if (s == "Infinity" || s == "+Infinity") return std::numeric_limits<double>::infinity();
    if (s == "-Infinity") return -std::numeric_limits<double>::infinity();
    // Checked over the whole text first, because fromCharsReal stops happily after a valid prefix
    // and strtodC does not report where it stopped.
    if (!isDecimalLiteral(s)) return std::nullopt;
    std::string_view body = s;
    // fromCharsReal takes no leading "+".
    if (!body.empty() && body[0] == '+') body.remove_prefix(1);
    double d = 0;
    const auto res = fromCharsReal(body.data(), body.data() + body.size(), d);
    if (res.ec == std::errc() && res.ptr == body.data() + body.size()) return d;
    // Out of range: a decimal reader rounds to an infinity or to zero.
    return strtodC(std::string(body));
}

}  // namespace

Number parseNumber(std::string_view s) {
    // The integer form goes first, so "5" stays an integer and "5.0" becomes a double. Digits
    // beyond the 64-bit range fail here and are then read as a real: 9223372036854775808 gives a
    // double.
    if (auto i = tryParseInteger(s)) return *i;
    if (auto d = tryParseReal(s)) return *d;
    throw FormatError("Invalid number: \"" + std::string(s) + "\"");
}

double parseReal(std::string_view s) {
    // The real form goes first here, which keeps the sign of "-0"; as an integer it would be plain
    // 0. The integer reader then only adds the hexadecimal texts, such as "0x10" for 16.0.
    if (auto d = tryParseReal(s)) return *d;
    if (auto i = tryParseInteger(s)) return static_cast<double>(*i);
    throw FormatError("Invalid number: \"" + std::string(s) + "\"");
}

std::string formatReal(double d) {
    if (std::isnan(d)) return "NaN";
    if (std::isinf(d)) return d > 0 ? "Infinity" : "-Infinity";
    // Zero is handled apart because its sign would be lost in a comparison, and -0.0 must read
    // back as itself.
    if (d == 0) return std::signbit(d) ? "-0.0" : "0.0";

    // Shortest round-trip digits and decimal exponent.
    char buf[64];
    const auto res = std::to_chars(buf, buf + sizeof buf, d, std::chars_format::scientific);
    std::string_view sci(buf, static_cast<std::size_t>(res.ptr - buf));
    std::string out;
    if (sci[0] == '-') {
        out.push_back('-');
        sci.remove_prefix(1);
    }
    const std::size_t e = sci.find('e');
    std::string digits;
    for (char c : sci.substr(0, e)) {
        if (c != '.') digits.push_back(c);
    }
    int exponent = 0;
    // std::from_chars accepts "-" but not "+", so a plus is skipped. The padding zero of an
    // exponent such as "e+05" does no harm.
    std::from_chars(sci.data() + e + 1 + (sci[e + 1] == '+' ? 1 : 0), sci.data() + sci.size(),
                    exponent);
    const int k = static_cast<int>(digits.size());
    const int n = exponent + 1;  // position of the decimal point relative to the digits

    // The bounds are the plain-notation range seen through n: 1e-6 has exponent -6 and n = -5,
    // while 1e21 has n = 22 and falls to exponent notation.
    if (n >= -5 && n <= 21) {
        // The digits end before the point, so zeros fill the gap: 1500 has digits "15" and n = 4,
        // giving "15", "00" and ".0".
        if (n >= k) {
            out += digits;
            out.append(static_cast<std::size_t>(n - k), '0');
            out += ".0";
        } else if (n > 0) {
            out += digits.substr(0, static_cast<std::size_t>(n));
            out += '.';
            out += digits.substr(static_cast<std::size_t>(n));
        } else {
            out += "0.";
            // With n at zero or below, -n zeros follow the point: 0.00123 has "123" and n = -2,
            // giving "0.00123".
            out.append(static_cast<std::size_t>(-n), '0');
            out += digits;
        }
        return out;
    }
    out += digits[0];
    if (k > 1) {
        out += '.';
        out += digits.substr(1);
    }
    out += 'e';
    out += exponent < 0 ? '-' : '+';
    // Written from the integer, so without padding: 1.5e-7 ends in "e-7", where std::to_chars
    // wrote "e-07".
    out += std::to_string(exponent < 0 ? -exponent : exponent);
    return out;
}

}  // namespace quarn::text
