#pragma once

// Text helpers shared by the whole system. Text is UTF-8 in std::string; positions and lengths
// that the system exposes count UTF-16 code units, as the helpers here do.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

namespace quarn::text {

// Number of UTF-16 code units of a UTF-8 text (a code point above U+FFFF counts two).
// Ill-formed bytes count one unit each.
std::size_t utf16Length(std::string_view s);

// Byte offset of UTF-16 position `pos` in `s`; std::string_view::npos when pos lies beyond the
// end or in the middle of a surrogate pair.
std::size_t utf16ToByteOffset(std::string_view s, std::size_t pos);

// Code units [start, end) of `s`, as UTF-8. A cut through a surrogate pair keeps the half as
// U+FFFD. The caller guarantees start <= end <= utf16Length(s).
std::string utf16Substr(std::string_view s, std::size_t start, std::size_t end);

// True when `bytes` is well-formed UTF-8 (no overlongs, no surrogates, nothing above U+10FFFF).
bool isValidUtf8(std::string_view bytes);

// Length of the longest start of `bytes` made of whole well-formed sequences: the offset of the
// first bad or cut-off sequence, or the size when all is well-formed.
std::size_t utf8ValidPrefix(std::string_view bytes);

// Returns the bytes unchanged when they are well-formed UTF-8; otherwise throws FormatError whose
// message starts with `what` (typically a file or part name) and gives the offset of the bad byte.
std::string_view requireUtf8(std::string_view bytes, std::string_view what);

// A text from a file as a message may show it: on one line and short. Control characters are
// escaped (`\n`, `\t`, `\r`, `\0`, `\x1F`, `\x7F`), as are bytes that are not well-formed UTF-8;
// a text of more than `most` bytes is cut after whole characters and ends in "...".
std::string forMessage(std::string_view s, std::size_t most = 200);

// Each byte taken as one Latin-1 (ISO 8859-1) character, encoded as UTF-8.
std::string latin1ToUtf8(std::string_view bytes);

// UTF-16 text (without its byte-order mark) as UTF-8; nullopt for an odd number of bytes or an
// unpaired surrogate.
std::optional<std::string> utf16ToUtf8(std::string_view bytes, bool bigEndian);

// UTF-32 text (without its byte-order mark) as UTF-8; nullopt for a number of bytes that is no
// multiple of four, a surrogate or a value above U+10FFFF.
std::optional<std::string> utf32ToUtf8(std::string_view bytes, bool bigEndian);

// True for the system's white space: U+0009..U+000D, U+0020, U+0085, U+00A0, U+1680,
// U+2000..U+200A, U+2028, U+2029, U+202F, U+205F, U+3000, U+FEFF.
bool isWhitespace(char32_t c);

// Removes the system's white space at both ends.
std::string_view trim(std::string_view s);

// Full, locale-independent Unicode case mapping (root locale). ASCII text takes a fast path.
std::string toUpper(std::string_view s);
std::string toLower(std::string_view s);

// Decodes the code point at byte offset `i` and advances `i`; ill-formed bytes give U+FFFD and
// advance one byte.
char32_t nextCodePoint(std::string_view s, std::size_t& i);
void appendUtf8(std::string& out, char32_t c);

// Reads an integer: white space at both ends ignored; then an optional "+" or "-" and decimal
// digits, or "0x"/"0X" and hexadecimal digits. Anything else, the empty text or a value outside
// the signed 64-bit range throws FormatError.
std::int64_t parseInteger(std::string_view s);
std::optional<std::int64_t> tryParseInteger(std::string_view s);

// Reads a number: an integer as by parseInteger, otherwise a real in decimal or exponent notation
// (white space at both ends ignored; "NaN", "Infinity", "+Infinity", "-Infinity" accepted).
// A real too large for a double reads as an infinity, one too small as zero. Anything else throws
// FormatError.
using Number = std::variant<std::int64_t, double>;
Number parseNumber(std::string_view s);

// Reads a real number only (an integer text gives its double value).
double parseReal(std::string_view s);

// The shortest text that reads back as the same double: plain notation with at least one digit
// after the point for 0 and magnitudes in [1e-6, 1e21); exponent notation ("1e+21", "1.5e-7")
// otherwise; "NaN", "Infinity", "-Infinity".
std::string formatReal(double d);

}  // namespace quarn::text
