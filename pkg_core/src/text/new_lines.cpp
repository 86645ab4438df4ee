#include "new_lines.h"

#include <cstring>

namespace quarn::text {

std::string normalizeNewLines(std::string_view s) {
    std::string out;
    out.reserve(s.size());
    appendNormalizedNewLines(out, s);
    return out;
}

void appendNormalizedNewLines(std::string& out, std::string_view s) {
    if (s.empty()) return;
    const char* p = s.data();
    const char* const end = p + s.size();
    // Cell texts seldom hold a CR: memchr finds there is none at the speed of a copy.
    while (const void* found = std::memchr(p, '\r', static_cast<std::size_t>(end - p))) {
        const char* cr = static_cast<const char*>(found);
        // Up to the CR when a LF follows, else with it; the LF goes with the next piece.
        const bool pair = cr + 1 < end && cr[1] == '\n';
        out.append(p, static_cast<std::size_t>(cr - p) + (pair ? 0 : 1));
        p = cr + 1;
    }
    out.append(p, static_cast<std::size_t>(end - p));
}

void normalizeNewLinesInPlace(std::string& s, std::size_t from) {
    if (from >= s.size()) return;
    const void* found = std::memchr(s.data() + from, '\r', s.size() - from);
    if (found == nullptr) return;
    std::size_t w = static_cast<std::size_t>(static_cast<const char*>(found) - s.data());
    // The read position runs ahead of the write position, so the look at s[r + 1] sees the
    // text as given.
    for (std::size_t r = w; r < s.size(); ++r) {
        if (s[r] == '\r' && r + 1 < s.size() && s[r + 1] == '\n') continue;
        s[w++] = s[r];
    }
    s.resize(w);
}

}  // namespace quarn::text
