#pragma once

// The cutting of a content into pieces for a read on several threads.

#include <string.h>

#include <algorithm>
#include <cstddef>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "../../../parallel/read_alone.h"
#include "../byte_source.h"
#include "ods_common.h"

namespace quarn::ods {

// A read on several threads: the content is cut, as it is inflated, into pieces that the threads
// read apart, each behind the start tags of the elements it lies in. Every piece but the last
// ends with this element, where its pass stops.
constexpr std::string_view kPieceEnd = "_quarn-piece-end";
inline const std::string kPieceEndTag = "<" + std::string(kPieceEnd) + "/>";
// The most a piece may hold while its end is looked for.
constexpr std::size_t kMaxPieceBytes = std::size_t{64} << 20;

// Where the first "<" kPieceEnd at or after `from` starts, or npos. Its '_' is rare in a
// content, which is passed over fast.
std::size_t findPieceEnd(const std::string& text, std::size_t from);

// The start tags of the elements open at the end of `head`, a well-formed start of a document.
std::vector<std::string> openTags(std::string head);

inline bool isTagEnd(char c) {
    return c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == '>' || c == '/';
}

// Cuts the content, as it is inflated, where a row's start tag seems to begin, once a piece
// holds enough rows. The cutter reads no XML: a cut inside a comment, a CDATA section or a
// processing instruction, or anywhere but between the rows of a table, leaves the piece before it
// unfinished or not inside a table, and the passes refuse it.
class ContentCutter {
  public:
    ContentCutter(ByteSource& source, std::size_t pieceBytes)
        : _source(source),
          _pieceBytes(std::max<std::size_t>(pieceBytes, 1)),
          _scratch(new char[kRead]) {}

    // The content before the first row's start tag; false when no row starts within the first
    // `maxBytes` bytes.
    bool head(std::string& out, std::size_t maxBytes) {
        out.clear();
        const std::size_t at = _findRow(out, 0, 0, maxBytes);
        if (at == std::string::npos) return false;
        _pending.assign(out, at, std::string::npos);
        out.resize(at);
        return true;
    }

    // The next piece in `out` (whose room is reused), after `context`; `last`: it runs to the
    // content's end.
    bool next(std::string& out, const std::string& context, bool& last) {
        if (_done) return false;
        out.assign(context);
        const std::size_t textStart = out.size();
        out += _pending;
        _pending.clear();
        const std::size_t at =
            _findRow(out, textStart + 1, textStart + _pieceBytes, std::string::npos);
        last = at == std::string::npos;
        if (last) {
            _done = true;
            return true;
        }
        _pending.assign(out, at, std::string::npos);
        out.resize(at);
        return true;
    }

  private:
    static constexpr std::size_t kRead = std::size_t{1} << 16;
    static constexpr std::string_view kRowStart = "<table:table-row";

    ByteSource& _source;
    std::size_t _pieceBytes;
    // Inflated bytes pass through this small buffer, which stays in the cache, on their way to
    // the piece; those after a cut wait in _pending for the next piece.
    std::unique_ptr<char[]> _scratch;
    std::string _pending;
    bool _ended = false;
    bool _done = false;

    bool _more(std::string& out) {
        if (_ended) return false;
        const std::size_t n = _source.read(_scratch.get(), kRead);
        if (n == 0) {
            _ended = true;
            return false;
        }
        out.append(_scratch.get(), n);
        return true;
    }

    // The first row start tag in `out` at or after `from` and `after` and before `before`,
    // reading more content into `out` as needed; npos when there is none.
    std::size_t _findRow(std::string& out, std::size_t from, std::size_t after,
                         std::size_t before) {
        const std::size_t needle = kRowStart.size();
        from = std::max(from, after);
        for (;;) {
            // Up to where a start tag that begins just before `before` ends, with the byte after.
            const std::size_t reach = before == std::string::npos ? before : before + needle;
            const std::size_t limit = std::min(out.size(), reach);
            if (limit > from && limit - from >= needle) {
                const void* found =
                    memmem(out.data() + from, limit - from, kRowStart.data(), needle);
                if (found != nullptr) {
                    const auto at =
                        static_cast<std::size_t>(static_cast<const char*>(found) - out.data());
                    if (at + needle == out.size() && _more(out)) continue;
                    if (at + needle == out.size() || isTagEnd(out[at + needle])) return at;
                    from = at + 1;
                    continue;
                }
                // A start tag may still begin in its last bytes.
                from = limit - needle + 1;
            }
            if (limit == reach) return std::string::npos;
            // A piece holds whole rows; one row this long, or a text, is read on one thread,
            // rather than gathered whole here first.
            if (out.size() > kMaxPieceBytes) detail::readAlone();
            if (!_more(out)) return std::string::npos;
        }
    }
};

}  // namespace quarn::ods
