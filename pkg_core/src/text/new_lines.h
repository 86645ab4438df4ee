#pragma once

// Line ends inside cell texts: every CR LF pair becomes a single LF, and a lone CR stays. The
// pairs are those of the text as given, replaced in one pass: "\r\r\n" gives "\r\n".

#include <cstddef>
#include <string>
#include <string_view>

namespace quarn::text {

std::string normalizeNewLines(std::string_view s);

// Appends `s` to `out`, normalised; text without a CR is appended as it is.
void appendNormalizedNewLines(std::string& out, std::string_view s);

// Normalises s[from, end) in place and shortens `s` by the pairs it joined.
void normalizeNewLinesInPlace(std::string& s, std::size_t from = 0);

}  // namespace quarn::text
