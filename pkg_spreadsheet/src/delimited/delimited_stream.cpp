#include "delimited_stream.h"

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <cstring>
#include <memory>
#include <optional>
#include <string_view>
#include <utility>
#include <vector>

#include "../cell_rule.h"
#include "../parallel/piece_sizes.h"
#include "../parallel/read_alone.h"
#include "../parallel/spares.h"
#include "../parallel/workers.h"
#include "../store/read_bounds.h"
#include "../store/sheet_builder.h"
#include "../store/sheet_text.h"
#include "../util/csv.h"
#include "delimited_guess.h"
#include "delimited_pieces.h"
#include "delimited_text.h"
#include "pkg_core.h"

namespace quarn::detail {

using namespace delimited;

namespace {

// Pieces of the size the reader takes for a large text (see delimited_reader.cpp); a small text
// is one piece, walked on the calling thread.
constexpr std::size_t kPieceBytes = std::size_t{512} << 10;

// The bytes of padding or of empty rows formatted at a time.
constexpr std::size_t kChunkBytes = std::size_t{1} << 20;

// Rows formatted as the normal form writes them, each padded to `width` columns: the cells up to
// a row's last one with a text (`used`, after the cell rule), the empty ones after it as tabs.
struct RowTexts {
    std::unique_ptr<char[]> bytes;
    std::size_t room = 0;             // of `bytes`
    std::vector<std::size_t> ends;    // where each row's text ends, after its line feed
    std::vector<std::uint32_t> used;  // the cells up to the row's last one with a text
    std::size_t first = 0;            // the row of the builder that the first text is of
    std::size_t width = 0;
    bool made = false;

    std::size_t capacity() const { return room; }
    std::size_t start(std::size_t row) const { return row == 0 ? 0 : ends[row - 1]; }
};

// Which cells may hold a line break or a tab: a cell that stands in the text lies within one
// line, so only a tab can be in it, and only when the text holds one; a cell put together from
// several lines (kept apart from the text) may hold anything.
struct CellKinds {
    std::uintptr_t text;  // where the text starts
    std::size_t size;     // its bytes
    bool tabs;

    // One comparison each: an address before the text's start is far beyond its end here.
    bool mayHoldBreaks(std::string_view cell) const {
        return tabs || reinterpret_cast<std::uintptr_t>(cell.data()) - text >= size;
    }
    // Whether the `count` bytes at `data` lie in the text.
    bool inText(const char* data, std::size_t count) const {
        return count <= size && reinterpret_cast<std::uintptr_t>(data) - text <= size - count;
    }
};

// The cell rule for one cell, with a short way for the most common cells: a text whose first and
// last characters are printable ASCII, without a break or a tab, is left as it is.
inline std::string_view normalText(std::string_view text, const CellKinds& kinds,
                                   std::string& converted) {
    if (text.empty()) return text;
    const bool mayHoldBreaks = kinds.mayHoldBreaks(text);
    const auto first = static_cast<unsigned char>(text.front());
    const auto last = static_cast<unsigned char>(text.back());
    if (!mayHoldBreaks && first > 0x20 && first < 0x7F && last > 0x20 && last < 0x7F) return text;
    return normalCellText(text, mayHoldBreaks, converted);
}

// The cells of a row up to its last one whose text the cell rule leaves non-empty.
std::size_t usedCells(const CellRef* cells, std::size_t n, const CellKinds& kinds,
                      std::string& converted) {
    for (; n > 0; --n) {
        const std::string_view text = cells[n - 1].text();
        if (text.empty()) continue;
        // A printable ASCII character first is no white space and no soft hyphen: trimming keeps
        // it.
        const auto lead = static_cast<unsigned char>(text.front());
        if (lead > 0x20 && lead < 0x7F) return n;
        if (!normalText(text, kinds, converted).empty()) return n;
    }
    return 0;
}

// A marker takes at most five bytes for each byte it stands for ("&hrt;" for a line feed).
constexpr std::size_t kMostMarkerBytes = 5;

// Most cells are short: one copy of this many bytes, whatever the cell's length, costs less than
// a copy of the length. It reads past the cell's end within the text, and writes past it into
// room that the next bytes overwrite.
constexpr std::size_t kShortCopy = 16;

// The rows [begin, end) of `rows`, formatted into `out` and padded to the widest of them.
void formatRows(const SheetBuilder& rows, std::size_t begin, std::size_t end,
                const CellKinds& kinds, RowTexts& out) {
    std::string converted;
    out.ends.clear();
    out.used.clear();
    out.first = begin;
    out.made = true;
    std::size_t width = 0;
    std::size_t most = 0;  // the bytes of the cells' texts, at most, once the rule is applied
    out.used.reserve(end - begin);
    for (std::size_t r = begin; r < end; ++r) {
        const CellRef* const cells = rows.rowCells(r);
        const std::size_t used = usedCells(cells, rows.rowSize(r), kinds, converted);
        for (std::size_t c = 0; c < used; ++c) {
            const std::string_view text = cells[c].text();
            most += kinds.mayHoldBreaks(text) ? text.size() * kMostMarkerBytes : text.size();
        }
        out.used.push_back(static_cast<std::uint32_t>(used));
        width = std::max(width, used);
    }
    out.width = width;
    // A tab or a line feed after every cell of every row, as wide as the widest, and the room
    // that a short copy may write past the end.
    most += (end - begin) * std::max<std::size_t>(width, 1) + kShortCopy;
    if (most > out.room) {
        out.bytes.reset();
        out.bytes.reset(new char[most]);
        out.room = most;
    }
    out.ends.reserve(end - begin);
    char* const base = out.bytes.get();
    char* at = base;
    for (std::size_t r = begin; r < end; ++r) {
        const CellRef* const cells = rows.rowCells(r);
        const std::size_t used = out.used[r - begin];
        for (std::size_t c = 0; c < used; ++c) {
            if (c > 0) *at++ = kCellEnd;
            const std::string_view text = normalText(cells[c].text(), kinds, converted);
            if (text.size() <= kShortCopy && kinds.inText(text.data(), kShortCopy)) {
                std::memcpy(at, text.data(), kShortCopy);
            } else if (!text.empty()) {
                std::memcpy(at, text.data(), text.size());
            }
            at += text.size();
        }
        if (width > 0) {
            const std::size_t tabs = used == 0 ? width - 1 : width - used;
            if (tabs <= kShortCopy) {
                for (std::size_t i = 0; i < tabs; ++i) at[i] = kCellEnd;
            } else {
                std::memset(at, kCellEnd, tabs);
            }
            at += tabs;
        }
        *at++ = kRowEnd;
        out.ends.push_back(static_cast<std::size_t>(at - base));
    }
}

// The text of a piece read from the file, and its room.
struct TextBuffer {
    std::unique_ptr<char[]> bytes;
    std::size_t room = 0;

    std::size_t capacity() const { return room; }
};

// Where the texts of the pieces come from: the text in memory, which the pieces view (no file), or
// the stretches `offsets` and `sizes` of a file, read as the pieces come.
struct PieceTexts {
    std::vector<Piece>& pieces;
    const DelimitedFile* file = nullptr;
    std::vector<std::size_t> offsets;
    std::vector<std::size_t> sizes;
};

// A file that no longer holds what was read of it.
struct FileChanged {};

// The join of a stream: each guess is formatted on its worker, and the rows taken, in the file's
// order, are put out at once. The rows are counted as JoinedSheet counts them, and the sheet's
// shape (its rows and widest row, the columns up to the last text, the empty rows at the end) is
// followed as the normal form makes it.
class StreamJoin final : public PieceJoin {
  public:
    // `width` 0: the width is taken from the first rows with a text. `tabs`: the text holds a
    // tab.
    StreamJoin(const StreamOut& out, PieceTexts& source, bool tabs, const ReadBounds& bounds,
               std::size_t width)
        : _out(out),
          _source(source),
          _tabs(tabs),
          _counts(bounds),
          _texts(source.pieces.size()),
          _buffers(source.file != nullptr ? source.pieces.size() : 0),
          _width(width),
          _sheetCellRoom(bounds.sheetCellLimit() - bounds.sheetCells()) {}
    StreamJoin(const StreamJoin&) = delete;
    StreamJoin& operator=(const StreamJoin&) = delete;
    ~StreamJoin() {
        // The texts read go with the join; a later walk of the pieces reads them again.
        for (std::size_t i = 0; i < _buffers.size(); ++i) {
            if (_buffers[i].bytes) _source.pieces[i].text = std::string_view();
        }
    }

    void load(std::size_t piece) override {
        if (_source.file == nullptr || _buffers[piece].bytes) return;
        TextBuffer buffer = _spareBuffers.take();
        const std::size_t size = _source.sizes[piece];
        // With room for a short copy past the end.
        if (buffer.room < size + kShortCopy) {
            buffer.bytes.reset();
            buffer.bytes.reset(new char[size + kShortCopy]);
            buffer.room = size + kShortCopy;
        }
        if (!_source.file->read(_source.offsets[piece], size, buffer.bytes.get())) {
            throw FileChanged();
        }
        _source.pieces[piece].text = std::string_view(buffer.bytes.get(), size);
        _buffers[piece] = std::move(buffer);
    }

    void guessed(std::size_t piece, Guess& g) override {
        RowTexts& texts = _texts[piece];
        texts = _spare.take();
        formatRows(*g.rows, 0, g.rows->rowCount(), _kindsOf(piece), texts);
    }

    void take(SheetBuilder& from, std::size_t begin, std::size_t end, std::size_t piece) override {
        if (begin == end) return;
        for (std::size_t r = begin; r < end; ++r) {
            const std::size_t size = from.rowSize(r);
            _widest = std::max(_widest, size);
            if (_dropped) continue;
            try {
                _counts.addCells(static_cast<std::int64_t>(size) + 1);
            } catch (const FormatError&) {
                _dropped = true;
            }
        }
        _rows += end - begin;
        if (_dropped) return;
        RowTexts* texts = piece == kWalked ? nullptr : &_texts[piece];
        if (texts == nullptr || !texts->made) {
            // Rows that the walk in order made may point into the texts of several pieces.
            formatRows(from, begin, end, CellKinds{0, 0, true}, _walked);
            texts = &_walked;
        }
        _write(*texts, begin - texts->first, end - texts->first);
    }

    void pieceTaken(std::size_t piece, std::size_t, std::size_t textFrom) override {
        RowTexts& texts = _texts[piece];
        texts.made = false;
        _spare.give(std::move(texts));
        texts = RowTexts();
        for (; _released < std::min(textFrom, _buffers.size()); ++_released) {
            if (!_buffers[_released].bytes) continue;
            _source.pieces[_released].text = std::string_view();
            _spareBuffers.give(std::move(_buffers[_released]));
            _buffers[_released] = TextBuffer();
        }
    }

    bool keepsRows() const override { return false; }
    // Each piece in flight holds its guessed cells and its formatted text: on many cores, no more
    // than the common bound of pieces (measured on big.csv with 15 threads: 165 MiB at most with
    // twice as many, 142 MiB with these, and the same time).
    std::size_t piecesInFlight(const Workers& workers) const override {
        return workers.piecesInFlight(2);
    }
    std::size_t rows() const override { return _rows; }

    enum class End { written, wider, readWhole };

    // After the walk: counts the sheet's cells against `bounds` as finishing the sheet counts
    // them, and puts what the sheet's end holds. `wider`: rows needed more columns than were put
    // (usedWidth() tells how many); `readWhole`: the rows passed the bound of cells, whose error
    // only the read on one thread raises exactly.
    End finish(ReadBounds& bounds) {
        if (_dropped) return End::readWhole;
        const bool overflow = _widest != 0 && _rows > static_cast<std::size_t>(INT64_MAX) / _widest;
        bounds.addSheetCells(overflow ? INT64_MAX : static_cast<std::int64_t>(_rows * _widest));
        if (_wider) return End::wider;
        // A sheet without a text keeps its shape: every row, as wide as the widest. Otherwise the
        // empty rows at its end are dropped.
        if (!_anyText) _putEmptyRows(_pendingEmpty, _widest);
        return End::written;
    }

    std::size_t usedWidth() const { return _usedWidth; }

  private:
    // The cells of a piece's guess stand in its text or were put together from its lines.
    CellKinds _kindsOf(std::size_t piece) const {
        const std::string_view text = _source.pieces[piece].text;
        return {reinterpret_cast<std::uintptr_t>(text.data()), text.size(), _tabs};
    }

    // Puts the rows [a, b) of `texts` (indices among its rows).
    void _write(const RowTexts& texts, std::size_t a, std::size_t b) {
        std::size_t used = 0;
        std::size_t last = b;  // after the last row with a text
        for (std::size_t r = a; r < b; ++r) used = std::max<std::size_t>(used, texts.used[r]);
        while (last > a && texts.used[last - 1] == 0) --last;
        _usedWidth = std::max(_usedWidth, used);
        if (_wider) return;
        if (used == 0) {
            _pendingEmpty += b - a;
            return;
        }
        _anyText = true;
        if (_width == 0) _width = used;
        if (used > _width) {
            // The text put so far is too narrow: the rest is walked for the widest row only.
            _wider = true;
            return;
        }
        _putEmptyRows(_pendingEmpty, _width);
        _pendingEmpty = b - last;
        _countWritten(last - a, _width);
        if (texts.width == _width) {
            _put(texts.bytes.get() + texts.start(a), texts.start(last) - texts.start(a));
            return;
        }
        // Rows padded to another width: each one's padding is made again.
        _chunk.clear();
        for (std::size_t r = a; r < last; ++r) {
            const std::size_t from = texts.start(r);
            std::size_t to = texts.ends[r] - 1;  // before the line feed
            if (texts.width > _width) to -= texts.width - _width;
            _chunk.append(texts.bytes.get() + from, to - from);
            if (_width > texts.width) _chunk.append(_width - texts.width, kCellEnd);
            _chunk += kRowEnd;
            if (_chunk.size() >= kChunkBytes) {
                _put(_chunk.data(), _chunk.size());
                _chunk.clear();
            }
        }
        _put(_chunk.data(), _chunk.size());
    }

    // Puts `count` rows without text, `width` cells each.
    void _putEmptyRows(std::size_t count, std::size_t width) {
        if (count == 0) return;
        _countWritten(count, width);
        const std::size_t rowBytes = std::max<std::size_t>(width, 1);
        const std::size_t perChunk = std::clamp<std::size_t>(kChunkBytes / rowBytes, 1, count);
        _chunk.clear();
        for (std::size_t i = 0; i < perChunk; ++i) {
            _chunk.append(rowBytes - 1, kCellEnd);
            _chunk += kRowEnd;
        }
        for (std::size_t left = count; left > 0;) {
            const std::size_t n = std::min(left, perChunk);
            _put(_chunk.data(), n * rowBytes);
            left -= n;
        }
    }

    // Counts rows of `width` cells put. A sheet of more cells than its bound holds fails when
    // it is finished, whatever follows: nothing more is put then.
    void _countWritten(std::size_t rows, std::size_t width) {
        _writtenRows += rows;
        if (width != 0 &&
            _writtenRows >
                static_cast<std::size_t>(std::max<std::int64_t>(_sheetCellRoom, 0)) / width) {
            _failed = true;
        }
    }

    void _put(const char* data, std::size_t size) {
        if (_failed || size == 0) return;
        if (!_out.put(data, size)) _failed = true;
    }

    const StreamOut& _out;
    PieceTexts& _source;
    const bool _tabs;
    ReadBounds _counts;
    std::vector<RowTexts> _texts;  // of each piece's guess, made on its worker
    Spares<RowTexts> _spare;
    std::vector<TextBuffer> _buffers;  // of the pieces read from the file, while they are needed
    Spares<TextBuffer> _spareBuffers;
    std::size_t _released = 0;  // the pieces before this one hold no text any more
    RowTexts _walked;           // rows that the walk in order made itself
    std::string _chunk;         // padding made again, or empty rows
    std::size_t _width;         // the columns put; 0 until a row with a text comes
    std::size_t _usedWidth = 0;
    std::size_t _widest = 0;  // the most cells of a row, as the sheet stores them
    std::size_t _rows = 0;
    std::size_t _pendingEmpty = 0;  // rows without text after the last row put
    std::size_t _writtenRows = 0;
    std::int64_t _sheetCellRoom;
    bool _anyText = false;
    bool _wider = false;
    bool _dropped = false;
    bool _failed = false;
};

}  // namespace

namespace {

// The separator given, or none for the trial; a .tsv takes no other.
std::optional<CSV> chosenSeparator(const std::string& name, bool tsv, char delimiter) {
    std::optional<CSV> chosen;
    if (!tsv && delimiter != 0) {
        try {
            chosen.emplace(std::string(1, delimiter), "\"", true);
        } catch (const ArgumentError& e) {
            throw ArgumentError(name + ": " + e.what());
        }
    }
    return chosen;
}

std::size_t streamPieceBytes() {
    const std::size_t bytes = pieceSizes().delimitedPieceBytes;
    return bytes != 0 ? bytes : kPieceBytes;
}

// The text of the pieces, of `textBytes` in all (`tabs`: they hold a tab), with the separator
// that readDelimitedSheet would choose: the configurations in its order, each walked in pieces;
// the text put again from the start when a row needs more columns than were put.
StreamJoin::End streamPieces(const std::string& name, std::size_t textBytes, PieceTexts& source,
                             bool tabs, bool tsv, const std::optional<CSV>& chosen,
                             const Workers& workers, const ReadLimits& limits,
                             const StreamOut& out) {
    const NewSheet newSheet = [&](ReadBounds* counts) {
        SheetBuilder rows(counts);
        rows.setMayHoldBreaks(tabs);
        return rows;
    };
    // The text with one configuration, `width` columns wide (0: as the first rows say): nullopt
    // when it is a trial whose first row is not accepted, and the next separator is tried.
    std::size_t width = 0;
    const auto stream = [&](const CSV& csv, bool trial) -> std::optional<StreamJoin::End> {
        ReadBounds bounds(name, textBytes, limits);
        StreamJoin join(out, source, tabs, bounds, width);
        ReadBounds counted = bounds;
        bool accepted = false;
        try {
            joinPieces(csv, trial, source.pieces, newSheet, bounds, counted, workers, join,
                       accepted, nullptr, {});
        } catch (const ReadAlone&) {
            return StreamJoin::End::readWhole;
        }
        if (!accepted) {
            if (!out.restart()) return StreamJoin::End::written;
            return std::nullopt;
        }
        const StreamJoin::End end = join.finish(bounds);
        width = join.usedWidth();
        return end;
    };
    const auto streamAll = [&]() -> StreamJoin::End {
        if (tsv) return *stream(CSV::tab(), false);
        if (chosen) return *stream(*chosen, false);
        for (const CSV* csv : {&CSV::comma(), &CSV::semicolon()}) {
            if (const std::optional<StreamJoin::End> end = stream(*csv, true)) return *end;
        }
        return *stream(CSV::tab(), false);
    };
    for (;;) {
        const StreamJoin::End end = streamAll();
        if (end != StreamJoin::End::wider) return end;
        // Again from the start, now that the width is known.
        if (!out.restart()) return StreamJoin::End::written;
    }
}

// What one pass over a file tells before its stream: whether it is UTF-8, whether it holds a tab,
// and where its pieces start.
struct Survey {
    bool valid = true;
    bool tabs = false;
    bool changed = false;
    std::vector<std::size_t> starts;  // of the pieces after the first, in order
};

inline bool continuationByte(char c) {
    return (static_cast<unsigned char>(c) & 0xC0) == 0x80;
}

// The `bytes` bytes of the file from `base` on, in stretches of `stretch` bytes on the workers. A
// stretch checks the characters that start in it (the continuation bytes at its front belong to
// the one before, which reads up to four bytes past its end for them), so that the stretches are
// all UTF-8 exactly when the whole is. A piece starts after the first line break at or after the
// start of each stretch but the first.
Survey survey(const DelimitedFile& file, std::size_t base, std::size_t bytes, std::size_t stretch,
              const Workers& workers) {
    const std::size_t count = (bytes + stretch - 1) / stretch;
    std::vector<char> valid(count, 1);
    std::vector<char> tabs(count, 0);
    std::vector<std::size_t> starts(count, 0);
    std::atomic<bool> changed{false};
    Spares<TextBuffer> spare;
    workers.forEach(count, [&](std::size_t k) {
        const std::size_t from = k * stretch;
        const std::size_t size = std::min(stretch, bytes - from);
        const std::size_t extra = std::min<std::size_t>(4, bytes - from - size);
        TextBuffer buffer = spare.take();
        if (buffer.room < size + extra) {
            buffer.bytes.reset();
            buffer.bytes.reset(new char[size + extra]);
            buffer.room = size + extra;
        }
        const char* const t = buffer.bytes.get();
        if (!file.read(base + from, size + extra, buffer.bytes.get())) {
            changed = true;
            return;
        }
        std::size_t begin = 0;
        if (k > 0) {
            while (begin < size && begin < 4 && continuationByte(t[begin])) ++begin;
        }
        std::size_t end = size;
        while (end < size + extra && continuationByte(t[end])) ++end;
        // A character has at most three continuation bytes.
        valid[k] = begin < 4 && end - size < 4 &&
                   text::isValidUtf8(std::string_view(t + begin, end - begin));
        tabs[k] = std::memchr(t, '\t', size) != nullptr;
        if (k > 0) {
            const auto* lf = static_cast<const char*>(std::memchr(t, '\n', size));
            const auto* cr = static_cast<const char*>(std::memchr(t, '\r', size));
            if (lf != nullptr || cr != nullptr) {
                const char* hit = lf == nullptr ? cr : cr == nullptr ? lf : std::min(lf, cr);
                auto at = static_cast<std::size_t>(hit - t) + 1;
                if (*hit == '\r' && at < size + extra && t[at] == '\n') ++at;
                if (from + at < bytes) starts[k] = from + at;
            }
        }
        spare.give(std::move(buffer));
    });
    Survey out;
    out.changed = changed;
    out.valid = std::all_of(valid.begin(), valid.end(), [](char v) { return v != 0; });
    out.tabs = std::any_of(tabs.begin(), tabs.end(), [](char v) { return v != 0; });
    for (const std::size_t start : starts) {
        if (start != 0 && (out.starts.empty() || start > out.starts.back())) {
            out.starts.push_back(start);
        }
    }
    return out;
}

}  // namespace

bool streamDelimitedSheet(const std::string& name, const std::shared_ptr<const std::string>& bytes,
                          bool tsv, unsigned threads, const ReadLimits& limits, char delimiter,
                          const StreamOut& out) {
    const std::optional<CSV> chosen = chosenSeparator(name, tsv, delimiter);
    const Workers workers(threads);
    const std::size_t pieceBytes = streamPieceBytes();
    std::string converted;
    const std::string_view content = delimitedText(*bytes, converted, workers, pieceBytes);
    std::vector<Piece> pieces = cutPieces(content, pieceBytes, workers);
    // No line: a sheet without rows, whose text is empty.
    if (pieces.empty()) return true;
    bool tabs = false;
    for (const Piece& piece : pieces) tabs = tabs || piece.tabs;
    PieceTexts source{pieces, nullptr, {}, {}};
    return streamPieces(name, content.size(), source, tabs, tsv, chosen, workers, limits, out) ==
           StreamJoin::End::written;
}

FileStream streamDelimitedFile(const std::string& name, const DelimitedFile& file, bool tsv,
                               unsigned threads, const ReadLimits& limits, char delimiter,
                               const StreamOut& out) {
    const std::optional<CSV> chosen = chosenSeparator(name, tsv, delimiter);
    const Workers workers(threads);
    const std::size_t size = file.size();
    // A byte-order mark of UTF-16 or UTF-32 asks for the text converted whole; one of UTF-8 is
    // passed over.
    char front[4] = {};
    const std::size_t frontBytes = std::min<std::size_t>(4, size);
    if (!file.read(0, frontBytes, front)) return FileStream::wholeText;
    const std::string_view start(front, frontBytes);
    if (start.starts_with("\xFF\xFE") || start.starts_with("\xFE\xFF") ||
        start.starts_with(std::string_view("\0\0\xFE\xFF", 4))) {
        return FileStream::wholeText;
    }
    const std::size_t base = start.starts_with("\xEF\xBB\xBF") ? 3 : 0;
    const std::size_t textBytes = size - base;
    const std::size_t pieceBytes = streamPieceBytes();
    const Survey found = survey(file, base, textBytes, pieceBytes, workers);
    if (found.changed || !found.valid) return FileStream::wholeText;
    if (textBytes == 0) return file.unchanged() ? FileStream::written : FileStream::wholeText;

    std::vector<Piece> pieces(found.starts.size() + 1);
    PieceTexts source{pieces, &file, {}, {}};
    std::size_t from = 0;
    for (std::size_t i = 0; i < pieces.size(); ++i) {
        const std::size_t to = i < found.starts.size() ? found.starts[i] : textBytes;
        source.offsets.push_back(base + from);
        source.sizes.push_back(to - from);
        pieces[i].tabs = found.tabs;
        from = to;
    }
    StreamJoin::End end = StreamJoin::End::written;
    try {
        end = streamPieces(name, textBytes, source, found.tabs, tsv, chosen, workers, limits, out);
    } catch (const FileChanged&) {
        return FileStream::wholeText;
    } catch (const QuarnError&) {
        // The error of a file that changed while it was read may be of no text it ever held.
        if (!file.unchanged()) return FileStream::wholeText;
        throw;
    }
    if (!file.unchanged()) return FileStream::wholeText;
    return end == StreamJoin::End::written ? FileStream::written : FileStream::readWhole;
}

}  // namespace quarn::detail
