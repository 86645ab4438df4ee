#pragma once

// The cutting of a content into pieces for a read on several threads.

#include <string.h>

#include <algorithm>
#include <cstddef>
#include <cstring>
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
//
// The calling thread runs it for every byte of the content, so it does as little as it can per
// byte: the content is inflated straight into the piece's room, and the cut is looked for from the
// piece's end backwards, across the few bytes of the row that the piece ends in. Nor does it check
// that the bytes are UTF-8: each piece checks its own, on the thread that reads it.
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
    // content's end. The piece ends before the last row start tag of its first `pieceBytes`
    // bytes, or, when they hold none but the one it starts with, before the first one after them.
    bool next(std::string& out, const std::string& context, bool& last) {
        if (_done) return false;
        const std::size_t needle = kRowStart.size();
        const std::size_t textStart = context.size();
        const std::size_t target = textStart + _pieceBytes;
        std::size_t fill = textStart + _pending.size();
        std::size_t room = std::max(fill, target + needle + 1);
        // The bytes of a piece before are written over, not cleared first.
        if (out.size() < room) out.resize(room);
        std::memcpy(out.data(), context.data(), textStart);
        std::memcpy(out.data() + textStart, _pending.data(), _pending.size());
        _pending.clear();
        fill = _fill(out, fill, room);
        std::size_t at = fill < room ? std::string::npos
                                     : _lastRowStart(out, textStart + 1, target + needle + 1);
        // Row starts at or after this place are still to be looked at.
        std::size_t from = std::max(textStart + 1, target + 1);
        while (at == std::string::npos && fill == room) {
            at = _firstRowStart(out, from, fill);
            if (at != std::string::npos) break;
            // One row this long, or a text, is read on one thread, rather than gathered whole
            // here first.
            if (fill > kMaxPieceBytes) detail::readAlone();
            room = fill + kRead;
            out.resize(room);
            fill = _fill(out, fill, room);
        }
        if (at == std::string::npos) {
            // The content ends in this piece.
            out.resize(fill);
            last = true;
            _done = true;
            return true;
        }
        _pending.assign(out, at, fill - at);
        out.resize(at);
        last = false;
        return true;
    }

  private:
    static constexpr std::size_t kRead = std::size_t{1} << 16;
    static constexpr std::string_view kRowStart = "<table:table-row";

    ByteSource& _source;
    std::size_t _pieceBytes;
    // The head's bytes pass through this small buffer on their way to it; those after a cut wait
    // in _pending for the next piece.
    std::unique_ptr<char[]> _scratch;
    std::string _pending;
    bool _ended = false;
    bool _done = false;

    // Inflates into out[fill, room) until it is full or the content ends; the new fill.
    std::size_t _fill(std::string& out, std::size_t fill, std::size_t room) {
        while (fill < room && !_ended) {
            const std::size_t n = _source.read(out.data() + fill, room - fill);
            if (n == 0) {
                _ended = true;
            } else {
                fill += n;
            }
        }
        return fill;
    }

    // The last row start tag that begins in out[from, before - needle) and whose name the byte
    // after it ends, or npos. The piece's last row is short beside the piece: the search passes
    // over a few bytes.
    static std::size_t _lastRowStart(const std::string& out, std::size_t from, std::size_t before) {
        const std::size_t needle = kRowStart.size();
        before = std::min(before, out.size());
        if (before < from + needle + 1) return std::string::npos;
        const char* const data = out.data();
        for (std::size_t at = before - needle - 1;; --at) {
            if (data[at] == '<' && std::memcmp(data + at, kRowStart.data(), needle) == 0 &&
                isTagEnd(data[at + needle])) {
                return at;
            }
            if (at == from) return std::string::npos;
        }
    }

    // The first row start tag at or after `from` in out[0, fill) whose name the byte after it
    // ends, or npos; `from` is left where one may still begin once more bytes are read.
    static std::size_t _firstRowStart(const std::string& out, std::size_t& from, std::size_t fill) {
        const std::size_t needle = kRowStart.size();
        while (fill > from && fill - from > needle) {
            const void* found = memmem(out.data() + from, fill - from, kRowStart.data(), needle);
            if (found == nullptr) break;
            const auto at = static_cast<std::size_t>(static_cast<const char*>(found) - out.data());
            if (at + needle == fill) {
                from = at;
                return std::string::npos;
            }
            if (isTagEnd(out[at + needle])) return at;
            from = at + 1;
        }
        // A start tag may still begin in the last bytes.
        if (fill > from + needle) from = fill - needle;
        return std::string::npos;
    }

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
            if (out.size() > kMaxPieceBytes) detail::readAlone();
            if (!_more(out)) return std::string::npos;
        }
    }
};

}  // namespace quarn::ods
