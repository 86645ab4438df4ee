#pragma once

// The cutting of a large streamed part of a workbook (a worksheet, the shared strings) into
// pieces that each start an element of the part's repeated kind (a row, a string): the part is
// inflated by the calling thread, and each piece is read elsewhere as a document of its own,
// behind the text that comes before the first such element (the prologue).

#include <string.h>

#include <algorithm>
#include <cstddef>
#include <cstring>
#include <string>
#include <string_view>

#include "../../../parallel/read_alone.h"
#include "../archive/part_stream.h"

namespace quarn::xlsx {

inline bool endsName(char c) {
    return c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == '>' || c == '/';
}

// The first "<name" (`open`) in `text` from `from` on that is followed by the end of a name;
// npos when there is none, or when the text ends before telling.
inline std::size_t findStartTag(std::string_view text, std::string_view open, std::size_t from) {
    while (from < text.size()) {
        const void* hit = memmem(text.data() + from, text.size() - from, open.data(), open.size());
        if (hit == nullptr) return std::string_view::npos;
        const auto i = static_cast<std::size_t>(static_cast<const char*>(hit) - text.data());
        if (i + open.size() >= text.size()) return std::string_view::npos;
        if (endsName(text[i + open.size()])) return i;
        from = i + 1;
    }
    return std::string_view::npos;
}

// The first "</sheetData" in `text`, the end of a worksheet's rows; nullptr when there is none.
// Its 'D' is looked for, a byte that markup of rows and cells lacks and texts seldom hold, so the
// search runs at the speed of memchr rather than of a search for the whole tag.
inline const char* rowsEnd(std::string_view text) {
    constexpr std::string_view kEnd = "</sheetData";
    constexpr std::size_t kBefore = 7;  // the bytes before the 'D'
    const char* const end = text.data() + text.size();
    const char* p = text.data() + std::min(text.size(), kBefore);
    while (p < end) {
        p = static_cast<const char*>(std::memchr(p, 'D', static_cast<std::size_t>(end - p)));
        if (p == nullptr) return nullptr;
        const char* start = p - kBefore;
        if (static_cast<std::size_t>(end - start) >= kEnd.size() &&
            std::memcmp(start, kEnd.data(), kEnd.size()) == 0) {
            return start;
        }
        ++p;
    }
    return nullptr;
}

// The last "<name" (`open`) in `text` at or after `from` (and after its first byte) that starts
// an element of that name; npos when none. Only the bytes from `from` on are looked at, from the
// end backwards, so the search mostly stops within the last element.
inline std::size_t lastStartTag(std::string_view text, std::string_view open, std::size_t from) {
    const std::size_t lowest = std::max<std::size_t>(from, 1);
    if (text.size() <= lowest) return std::string_view::npos;
    const std::string_view window = text.substr(lowest);
    std::size_t end = window.size();
    while (end > 0) {
        const std::size_t i = window.rfind(open, end - 1);
        if (i == std::string_view::npos) return std::string_view::npos;
        const std::size_t at = lowest + i;
        if (at + open.size() < text.size() && endsName(text[at + open.size()])) return at;
        if (i == 0) return std::string_view::npos;
        end = i;
    }
    return std::string_view::npos;
}

// The pieces of a part as the calling thread inflates it, without its UTF-8 check (the pieces
// check their own bytes): each a document of its own, made of the text before the first element
// `item` ("<name") of the part (the prologue), whole such elements of about `pieceBytes` bytes
// in all, and `close`, the end tags of what the prologue opens; the last piece holds the rest of
// the part as it stands. The part is inflated straight into the next piece's document, so that
// the bulk of the text is never copied.
class PartCutter {
  public:
    PartCutter(PartStream& source, std::string_view item, std::string_view close,
               std::size_t pieceBytes, std::size_t most)
        : _source(source),
          _item(item),
          _close(close),
          _pieceBytes(std::max<std::size_t>(pieceBytes, 1)),
          _most(most) {}

    // The prologue: the text up to and including the first start tag `open` ("<name"),
    // inflated as far as needed. False when the part ends first, when it is longer than `most`
    // bytes, or when the element is empty (a self-closing tag): the pieces then have nothing to
    // share.
    bool begin(std::string_view open, std::size_t most) {
        std::size_t tag = std::string_view::npos;
        while ((tag = findStartTag(_next, open, 0)) == std::string_view::npos) {
            if (_ended || _next.size() > most) return false;
            _fill(4096);
        }
        std::size_t tagEnd = tag + open.size();
        char quote = 0;
        for (;; ++tagEnd) {
            if (tagEnd == _next.size()) {
                if (_ended || _next.size() > most) return false;
                _fill(4096);
                continue;
            }
            const char c = _next[tagEnd];
            if (quote != 0) {
                if (c == quote) quote = 0;
            } else if (c == '"' || c == '\'') {
                quote = c;
            } else if (c == '>') {
                break;
            }
        }
        if (_next[tagEnd - 1] == '/' || tagEnd + 1 > most) return false;
        _prologue = _next.substr(0, tagEnd + 1);
        return true;
    }
    const std::string& prologue() const { return _prologue; }

    // The next piece into `doc`, holding `bytes` bytes of the part after the prologue (all the
    // rest of it when `last`); false after the last. An element longer than `most` bytes has the
    // part read on one thread.
    bool next(std::string& doc, std::size_t& bytes, bool& last) {
        if (_done) return false;
        const std::size_t bodyStart = _prologue.size();
        std::size_t cut;
        for (;;) {
            const std::string_view body = std::string_view(_next).substr(bodyStart);
            if (_ended) {
                cut = body.size();
                _done = true;
                break;
            }
            // The search goes backwards from the end of what was inflated, so it mostly stops
            // within the piece's last element; a byte is never searched twice, so a long element
            // costs no more than its length.
            if (body.size() >= _pieceBytes) {
                const std::size_t from = _scanned > _item.size() ? _scanned - _item.size() : 0;
                const std::size_t at = lastStartTag(body, _item, from);
                if (at != std::string_view::npos) _lastItem = at;
                _scanned = body.size();
                if (_lastItem != std::string_view::npos) {
                    cut = _lastItem;
                    break;
                }
            }
            if (body.size() > _most) detail::readAlone();
            _fill(_pieceBytes - std::min(_pieceBytes, body.size()));
        }
        _scanned = 0;
        _lastItem = std::string_view::npos;
        doc = std::move(_next);
        bytes = cut;
        last = _done;
        if (_done) return true;
        _next.reserve(bodyStart + _pieceBytes + std::max<std::size_t>(_pieceBytes / 4, 64 << 10));
        _next = _prologue;
        _next.append(doc, bodyStart + cut);
        doc.resize(bodyStart + cut);
        doc += _close;
        return true;
    }

  private:
    // Reads at least `more` bytes more into the next piece, unless the part ends first.
    void _fill(std::size_t more) {
        const std::size_t want = _next.size() + std::max<std::size_t>(more, 64 << 10);
        while (!_ended && _next.size() < want) {
            const std::size_t at = _next.size();
            _next.resize(std::max(want, at + (16 << 10)));
            const std::size_t got = _source.readUnchecked(_next.data() + at, _next.size() - at);
            _next.resize(at + got);
            if (got == 0) _ended = true;
        }
    }

    PartStream& _source;
    const std::string_view _item;
    const std::string_view _close;
    const std::size_t _pieceBytes;
    const std::size_t _most;
    std::string _next;  // the document of the next piece, as inflated so far
    std::string _prologue;
    bool _ended = false;
    bool _done = false;
    // What has been looked at of the elements in `_next` (after the prologue): the bytes
    // searched, and the last start of an element found in them after the first byte.
    std::size_t _scanned = 0;
    std::size_t _lastItem = std::string_view::npos;
};

}  // namespace quarn::xlsx
