#include "csv.h"

#include <algorithm>
#include <atomic>
#include <bit>
#include <cerrno>
#include <climits>
#include <cstdint>
#include <cstring>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <utility>

#include "../parallel/join_room.h"
#include "../parallel/workers.h"
#include "../spreadsheet.h"
#include "../store/sheet_builder.h"

namespace quarn {

using detail::CellArray;
using detail::JoinRoom;
using detail::ReadBounds;
using detail::SheetBuilder;
using detail::TextArena;
using detail::Workers;

namespace {

constexpr std::size_t npos = std::string_view::npos;

[[noreturn]] void throwInvalidRow() {
    throw FormatError("Invalid row!");
}

// True when a line terminator (\n, \r, U+2028, U+2029) starts at byte i of t.
inline bool lineTerminatorAt(std::string_view t, std::size_t i) {
    const auto c = static_cast<unsigned char>(t[i]);
    if (c == '\n' || c == '\r') return true;
    return c == 0xE2 && i + 2 < t.size() && static_cast<unsigned char>(t[i + 1]) == 0x80 &&
           (static_cast<unsigned char>(t[i + 2]) | 1) == 0xA9;
}

// The separator and the delimiter of a configuration; neither is a line terminator, and they
// differ, which is what makes the scanners below deterministic.
struct Marks {
    char sep;
    char delim;
};

// The position of the first S or D in t, or its size. Eight bytes are looked at a time: a byte
// equal to the mark leaves a zero in the word XOR the mark repeated, and the lowest flagged byte of
// the zero test is always the first zero, since a false flag can only follow a true one.
inline std::size_t findMark(std::string_view t, Marks m) {
    const std::size_t n = t.size();
    std::size_t j = 0;
    if constexpr (std::endian::native == std::endian::little) {
        constexpr std::uint64_t kOnes = 0x0101010101010101;
        constexpr std::uint64_t kHighs = 0x8080808080808080;
        const std::uint64_t sepWord = kOnes * static_cast<unsigned char>(m.sep);
        const std::uint64_t delimWord = kOnes * static_cast<unsigned char>(m.delim);
        for (; j + 8 <= n; j += 8) {
            std::uint64_t word;
            std::memcpy(&word, t.data() + j, 8);
            const std::uint64_t a = word ^ sepWord;
            const std::uint64_t b = word ^ delimWord;
            const std::uint64_t hit = (((a - kOnes) & ~a) | ((b - kOnes) & ~b)) & kHighs;
            if (hit != 0) return j + static_cast<std::size_t>(std::countr_zero(hit)) / 8;
        }
    }
    while (j < n && t[j] != m.sep && t[j] != m.delim) ++j;
    return j;
}

struct PlainMatch {
    std::size_t cellEnd;  // the cell is [0, cellEnd)
    std::size_t end;      // the match, separator included
};

// ([^DS]+)(?:S|$) at the start of t. The greedy run stops at the first S or D or at the end; ended
// by S or the end, it matches whole. Ended by D, the pattern backtracks to the longest shorter run
// followed by a line terminator, where "$" matches. That match never helps: the rest of the text
// then starts with the terminator, whose own run ends at the same D with no terminator left after
// its first character, so it matches neither this pattern nor any other rule, and the row is
// invalid whatever the backtracking gave. A run ended by D is therefore reported as no match.
inline bool matchPlain(std::string_view t, Marks m, PlainMatch& out) {
    const std::size_t n = t.size();
    const std::size_t j = findMark(t, m);
    if (j == 0 || (j < n && t[j] == m.delim)) return false;
    out = {j, j < n ? j + 1 : j};
    return true;
}

enum class Enclosed {
    closed,  // the cell ends at `close`; the match ends at `end`
    open,    // the text ends inside the cell; more text may close it
    never,   // a lone delimiter is followed by something that cannot end a cell
};

struct EnclosedScan {
    Enclosed state;
    std::size_t close = 0;
    std::size_t end = 0;
};

// The body of D((?:D{2}|[^D])*)D(?:S|$), scanned from byte `from` of t, where the body so far ends
// after a non-delimiter or a doubled delimiter. The body can only go on by one non-delimiter or by
// two delimiters, so it runs without choice up to the first lone delimiter or the end of the text.
// The pattern tries the longest body first and then shorter ones; a shorter body would have to be
// followed by a delimiter that is itself followed by S or "$", but every delimiter inside the body
// is followed by another one. So the only possible closing is that first lone delimiter, and it
// closes exactly when it is followed by S, the end of the text or a line terminator.
inline EnclosedScan scanEnclosed(std::string_view t, std::size_t from, Marks m) {
    const std::size_t n = t.size();
    std::size_t j = from;
    for (;;) {
        if (j >= n) return {Enclosed::open};
        const void* hit = std::memchr(t.data() + j, m.delim, n - j);
        if (hit == nullptr) return {Enclosed::open};
        j = static_cast<std::size_t>(static_cast<const char*>(hit) - t.data());
        if (j + 1 < n && t[j + 1] == m.delim) {
            j += 2;
            continue;
        }
        if (j + 1 == n) return {Enclosed::closed, j, j + 1};
        if (t[j + 1] == m.sep) return {Enclosed::closed, j, j + 2};
        if (lineTerminatorAt(t, j + 1)) return {Enclosed::closed, j, j + 1};
        return {Enclosed::never, j};
    }
}

// Collects the cells of the row being parsed, into a list or straight into a sheet's store, or
// only walks over them.
struct RowBuilder {
    bool keep = true;
    CsvRow row;
    SheetBuilder* sheet = nullptr;

    std::size_t size() const { return sheet != nullptr ? sheet->pendingCells() : row.size(); }
    // A cell found in the text as it stands; a sheet points at it there.
    void add(std::string_view cell) {
        if (!keep) return;
        if (sheet != nullptr) {
            sheet->addStoredCell(cell);
        } else {
            row.emplace_back(cell);
        }
    }
    // A cell put together from several lines.
    void add(std::string&& cell) {
        if (!keep) return;
        if (sheet != nullptr) {
            sheet->setMayHoldBreaks(true);
            sheet->addCell(cell);
        } else {
            row.push_back(std::move(cell));
        }
    }
};

// Hands a finished list row to `sink`.
template <class Sink>
auto listRows(Sink&& sink) {
    return [sink = std::forward<Sink>(sink)](RowBuilder& b, std::size_t) mutable {
        sink(std::move(b.row));
        b.row = CsvRow();
    };
}

// Splits t into cells by the four rules. Returns npos when the row is complete, otherwise the
// position of the delimiter that opens the unclosed cell; `never` then tells whether that cell can
// never close, whatever follows.
std::size_t parseRow(std::string_view t, Marks m, RowBuilder& out, bool& never) {
    std::size_t i = 0;
    PlainMatch plain{};
    while (i < t.size()) {
        const std::string_view rest = t.substr(i);
        if (rest[0] == m.sep) {
            out.add(std::string_view());
            ++i;
        } else if (matchPlain(rest, m, plain)) {
            out.add(rest.substr(0, plain.cellEnd));
            i += plain.end;
        } else if (rest[0] == m.delim) {
            const EnclosedScan s = scanEnclosed(rest, 1, m);
            if (s.state != Enclosed::closed) {
                never = s.state == Enclosed::never;
                return i;
            }
            out.add(rest.substr(1, s.close - 1));
            i += s.end;
        } else {
            throwInvalidRow();
        }
    }
    return npos;
}

// Where the line walk stands between two lines.
enum class Pending {
    none,   // the next line starts a row
    open,   // an enclosed cell is open and the next line goes on with it
    never,  // a cell can never close: every later line is taken in, up to the end
};

// The line walk of CSV::parseLines, one line at a time. `keepRow(n)` says whether row n (from 0)
// is built; a row that is not built is handed to `emit` without cells. `emit(b, n)` takes the
// finished row n from `b`.
//
// A pending row is the joined text "line \r\n line ..." whose enclosed cell opened at some point
// and has not closed. Parsing that text from its start again gives the same cells up to the open
// delimiter: those matches all ended inside the line where the cell opened and looked at nothing
// beyond it. The scan of the open cell reached the end of the text cleanly (otherwise it either
// closed or can never close), and "\r\n" holds no delimiter, so the scan goes on at the start of
// the next line. A cell that can never close keeps every later line pending, up to the end.
//
// What follows a line depends only on the state between lines (pending, the open cell's text, the
// row's cells so far and the row number): a walk that starts at a line where no row is pending
// goes on exactly as a walk of all lines from the first would from there.
template <class KeepRow, class Emit>
class LineWalk {
  public:
    LineWalk(Marks m, bool multiLine, KeepRow keepRow, Emit emit, SheetBuilder* sheet = nullptr)
        : _m(m), _multiLine(multiLine), _keepRow(std::move(keepRow)), _emit(std::move(emit)) {
        _b.sheet = sheet;
        _b.keep = _keepRow(_rowNumber);
    }

    void line(const std::string_view line) {
        std::string_view rest = line;
        if (_pending == Pending::never) return;
        if (_pending == Pending::open) {
            const EnclosedScan s = scanEnclosed(line, 0, _m);
            if (s.state == Enclosed::never) {
                _pending = Pending::never;
                _openCell = std::string();
                return;
            }
            if (_b.keep) {
                _openCell += "\r\n";
                _openCell.append(line.substr(0, s.state == Enclosed::open ? line.size() : s.close));
            }
            if (s.state == Enclosed::open) return;
            _b.add(std::move(_openCell));
            _openCell = std::string();
            _pending = Pending::none;
            rest = line.substr(s.end);
        }
        bool never = false;
        const std::size_t at = parseRow(rest, _m, _b, never);
        if (at == npos) {
            // The widest row so far: a sheet widens every row to its widest, so a row that ends
            // early (trailing empty cells are not cells) still reaches its final size in place.
            _width = std::max(_width, _b.size());
            _emit(_b, _rowNumber);
            _b.keep = _keepRow(++_rowNumber);
            if (_b.keep && _b.sheet == nullptr) _b.row.reserve(_width);
            return;
        }
        if (!_multiLine) throwInvalidRow();
        _pending = never ? Pending::never : Pending::open;
        if (_b.keep && !never) _openCell.assign(rest.substr(at + 1));
    }

    // After the last line.
    void end() const {
        if (_pending != Pending::none) throw FormatError("incomplete or invalid last row");
    }

    bool idle() const { return _pending == Pending::none; }
    // Whether a cell can never close: every later line is taken in, and the walk ends in error.
    bool hopeless() const { return _pending == Pending::never; }
    // The rows finished so far.
    std::size_t rows() const { return _rowNumber; }

    // Counts `count` rows that another walk of the following lines finished, and goes on after
    // them; the walk must be idle.
    void skipRows(std::size_t count) {
        _rowNumber += count;
        _b.keep = _keepRow(_rowNumber);
    }

    // Forgets the row being walked, as after an error, to go on as if a row started at the next
    // line; its cells are taken off the sheet.
    void restart() {
        _pending = Pending::none;
        _openCell = std::string();
        _b.row.clear();
        if (_b.sheet != nullptr) _b.sheet->dropPendingCells();
        _b.keep = _keepRow(_rowNumber);
    }

  private:
    Marks _m;
    bool _multiLine;
    KeepRow _keepRow;
    Emit _emit;
    Pending _pending = Pending::none;
    std::string _openCell;  // the open cell's text so far, when the row is built
    std::size_t _rowNumber = 0;
    std::size_t _width = 0;
    RowBuilder _b;
};

// The whole walk of some lists of lines, one after the other.
template <class KeepRow, class Emit>
void walkLines(std::span<const std::vector<std::string_view>> pieces, Marks m, bool multiLine,
               KeepRow&& keepRow, Emit&& emit, SheetBuilder* sheet = nullptr) {
    LineWalk walk(m, multiLine, std::forward<KeepRow>(keepRow), std::forward<Emit>(emit), sheet);
    for (const std::vector<std::string_view>& lines : pieces) {
        for (const std::string_view line : lines) walk.line(line);
    }
    walk.end();
}

template <class KeepRow, class Emit>
void walkLines(const std::vector<std::string_view>& lines, Marks m, bool multiLine,
               KeepRow&& keepRow, Emit&& emit, SheetBuilder* sheet = nullptr) {
    walkLines(std::span(&lines, 1), m, multiLine, std::forward<KeepRow>(keepRow),
              std::forward<Emit>(emit), sheet);
}

// One ASCII character that is not a line break.
char requireMark(const std::string& s, const char* what) {
    if (s.size() != 1 || static_cast<unsigned char>(s[0]) >= 0x80 || s[0] == '\n' || s[0] == '\r') {
        throw ArgumentError(std::string("CSV ") + what +
                            " must be one ASCII character, not a line break");
    }
    return s[0];
}

Marks marksOf(const CSV& csv) {
    return {csv.fieldSeparator[0], csv.textDelimiter[0]};
}

// Whether the rows of a trial after the first are kept: when the first row does not have exactly
// one cell. Otherwise the trial ends with only the first row, and the next separator is tried.
bool acceptsFirstRow(std::size_t cells) {
    return cells != 1;
}

// Rows of a trial parse, into the sheet being built: all of them when the first row is accepted,
// otherwise only the first. The whole walk runs either way, since an error anywhere ends the read.
void parseTrial(const CSV& csv, std::span<const std::vector<std::string_view>> lines,
                SheetBuilder& out) {
    bool accepted = true;
    walkLines(
        lines, marksOf(csv), csv.multiLine, [&](std::size_t n) { return n == 0 || accepted; },
        [&](RowBuilder& b, std::size_t n) {
            if (n == 0) {
                accepted = acceptsFirstRow(b.size());
                out.endRow();
            } else if (accepted) {
                out.endRow();
            }
        },
        &out);
}

// Every row of the lines, into the sheet being built.
void parseAll(const CSV& csv, std::span<const std::vector<std::string_view>> lines,
              SheetBuilder& out) {
    walkLines(
        lines, marksOf(csv), csv.multiLine, [](std::size_t) { return true; },
        [&](RowBuilder&, std::size_t) { out.endRow(); }, &out);
}

bool tryAnotherSeparator(const SheetBuilder& rows) {
    return rows.rowCount() == 0 || !acceptsFirstRow(rows.rowSize(0));
}

}  // namespace

CSV::CSV(std::string fieldSeparator_, std::string textDelimiter_, bool multiLine_)
    : fieldSeparator(std::move(fieldSeparator_)),
      textDelimiter(std::move(textDelimiter_)),
      multiLine(multiLine_) {
    const char sep = requireMark(fieldSeparator, "field separator");
    const char delim = requireMark(textDelimiter, "text delimiter");
    if (sep == delim) throw ArgumentError("CSV field separator and text delimiter must differ");
}

const CSV& CSV::comma() {
    static const CSV csv(",", "\"", true);
    return csv;
}

const CSV& CSV::semicolon() {
    static const CSV csv(";", "\"", false);
    return csv;
}

const CSV& CSV::tab() {
    static const CSV csv("\t", "\x1B", false);
    return csv;
}

std::optional<CsvRow> CSV::parseIncompleteRow(std::string_view text) const {
    RowBuilder b;
    bool never = false;
    if (parseRow(text, marksOf(*this), b, never) != npos) return std::nullopt;
    return std::move(b.row);
}

void CSV::parseLines(const std::vector<std::string_view>& lines,
                     const std::function<void(CsvRow&&)>& sink) const {
    walkLines(
        lines, marksOf(*this), multiLine, [](std::size_t) { return true; },
        listRows([&](CsvRow&& row) { sink(std::move(row)); }));
}

std::vector<CsvRow> CSV::parseLines(const std::vector<std::string_view>& lines) const {
    std::vector<CsvRow> rows;
    rows.reserve(lines.size());
    walkLines(
        lines, marksOf(*this), multiLine, [](std::size_t) { return true; },
        listRows([&](CsvRow&& row) { rows.push_back(std::move(row)); }));
    return rows;
}

std::optional<CsvRow> CSV::checkLines(const std::vector<std::string_view>& lines) const {
    std::optional<CsvRow> first;
    walkLines(
        lines, marksOf(*this), multiLine, [](std::size_t n) { return n == 0; },
        listRows([&](CsvRow&& row) {
            if (!first) first = std::move(row);
        }));
    return first;
}

namespace {

// Whether `bytes` are well-formed UTF-8, checked in pieces of about `pieceBytes` on the workers
// (0: in one). A piece starts at a byte that is not a continuation byte: in well-formed text such
// a byte starts a sequence, so no sequence crosses the cut, and well-formed pieces joined are
// well-formed.
bool isValidUtf8(std::string_view bytes, const Workers& workers, std::size_t pieceBytes) {
    if (!workers.parallel() || pieceBytes == 0 || bytes.size() / 2 < pieceBytes) {
        return text::isValidUtf8(bytes);
    }
    std::vector<std::string_view> pieces;
    for (std::size_t start = 0; start < bytes.size();) {
        std::size_t end = pieceBytes >= bytes.size() - start ? bytes.size() : start + pieceBytes;
        while (end < bytes.size() && (static_cast<unsigned char>(bytes[end]) & 0xC0) == 0x80) {
            ++end;
        }
        pieces.push_back(bytes.substr(start, end - start));
        start = end;
    }
    std::vector<char> valid(pieces.size());
    workers.forEach(pieces.size(), [&](std::size_t i) { valid[i] = text::isValidUtf8(pieces[i]); });
    return std::all_of(valid.begin(), valid.end(), [](char v) { return v != 0; });
}

std::string_view delimitedText(std::string_view bytes, std::string& converted,
                               const Workers& workers, std::size_t pieceBytes) {
    // Some programs save delimited text as UTF-16 with a byte-order mark; read as Latin-1 it would
    // become a NUL between every two characters.
    if (bytes.starts_with("\xFF\xFE") || bytes.starts_with("\xFE\xFF")) {
        if (auto text = text::utf16ToUtf8(bytes.substr(2), bytes[0] == '\xFE')) {
            converted = std::move(*text);
        } else {
            converted = text::latin1ToUtf8(bytes);
        }
        return converted;
    }
    if (bytes.starts_with("\xEF\xBB\xBF")) bytes.remove_prefix(3);
    if (isValidUtf8(bytes, workers, pieceBytes)) return bytes;
    converted = text::latin1ToUtf8(bytes);
    return converted;
}

}  // namespace

std::string_view delimitedText(std::string_view bytes, std::string& converted) {
    return delimitedText(bytes, converted, Workers(1), 0);
}

std::string readDelimitedText(const File& file) {
    std::string bytes = readFileBytes(file.path());
    std::string converted;
    const std::string_view text = delimitedText(bytes, converted);
    if (text.data() == converted.data()) return converted;
    // The text is the bytes, less a byte-order mark at the front.
    bytes.erase(0, bytes.size() - text.size());
    return bytes;
}

namespace {

// Appends the lines of `text` to `lines`.
void appendLines(std::string_view text, std::vector<std::string_view>& lines) {
    const char* const base = text.data();
    const std::size_t n = text.size();
    // The next "\n" and "\r" at or after the current position, each found once; a text without
    // one kind of break scans for it only once.
    std::size_t nextLf = 0;
    std::size_t nextCr = 0;
    auto find = [&](char c, std::size_t from) {
        const void* hit = from < n ? std::memchr(base + from, c, n - from) : nullptr;
        return hit == nullptr ? n : static_cast<std::size_t>(static_cast<const char*>(hit) - base);
    };
    nextLf = find('\n', 0);
    nextCr = find('\r', 0);
    std::size_t start = 0;
    while (start < n) {
        if (nextLf < start) nextLf = find('\n', start);
        if (nextCr < start) nextCr = find('\r', start);
        const std::size_t end = std::min(nextLf, nextCr);
        lines.emplace_back(base + start, end - start);
        if (end == n) break;
        start = (text[end] == '\r' && end + 1 < n && text[end + 1] == '\n') ? end + 2 : end + 1;
    }
}

}  // namespace

std::vector<std::string_view> splitLines(std::string_view text) {
    const char* const base = text.data();
    const std::size_t n = text.size();
    if (n == 0) return {};
    // Every line but the last ends in a break character, so this bounds the count; reserving it
    // saves growing a large list step by step.
    std::size_t breaks = 0;
    for (const char c : {'\n', '\r'}) {
        for (const char* p = base;
             (p = static_cast<const char*>(std::memchr(p, c, n - (p - base)))); ++p) {
            ++breaks;
        }
    }
    std::vector<std::string_view> lines;
    lines.reserve(breaks + 1);
    adviseHugePages(reinterpret_cast<char*>(lines.data()), lines.capacity() * sizeof(lines[0]));
    appendLines(text, lines);
    return lines;
}

namespace {

// A stretch of whole lines of the text, walked on its own by one of several threads.
struct Piece {
    std::string_view text;
    bool tabs = false;  // the text holds a tab
};

// The start of the line after the first line break at or after byte `from` of t (a "\r\n" is one
// break, even when `from` falls between its two bytes), or t's size when no break follows. The
// breaks are looked for a window at a time, so that a text without one kind of break is not
// scanned to its end for it at every cut.
std::size_t nextLineStart(std::string_view t, std::size_t from) {
    constexpr std::size_t kWindow = 4096;
    const std::size_t n = t.size();
    for (std::size_t at = from; at < n; at += kWindow) {
        const std::size_t size = std::min(kWindow, n - at);
        const auto* lf = static_cast<const char*>(std::memchr(t.data() + at, '\n', size));
        const auto* cr = static_cast<const char*>(std::memchr(t.data() + at, '\r', size));
        if (lf == nullptr && cr == nullptr) continue;
        const char* hit = lf == nullptr ? cr : cr == nullptr ? lf : std::min(lf, cr);
        const auto end = static_cast<std::size_t>(hit - t.data());
        return t[end] == '\r' && end + 1 < n && t[end + 1] == '\n' ? end + 2 : end + 1;
    }
    return n;
}

// The text cut into pieces of at least `bytes` bytes that each end just after a line break (the
// last at the text's end): the lines of all pieces in order are those of the whole text, since
// every piece starts where a line starts.
std::vector<Piece> cutPieces(std::string_view text, std::size_t bytes, const Workers& workers) {
    std::vector<Piece> pieces;
    for (std::size_t start = 0; start < text.size();) {
        const std::size_t end =
            bytes >= text.size() - start ? text.size() : nextLineStart(text, start + bytes);
        pieces.push_back({text.substr(start, end - start)});
        start = end;
    }
    workers.forEach(pieces.size(), [&](std::size_t i) {
        Piece& piece = pieces[i];
        piece.tabs = std::memchr(piece.text.data(), '\t', piece.text.size()) != nullptr;
    });
    return pieces;
}

// The lines of a piece into `lines`, whose room is used again: a piece's lines are split where
// they are walked, into room that earlier pieces gave up, rather than into fresh memory for the
// lines of the whole text at once.
void splitPieceLines(std::string_view text, std::vector<std::string_view>& lines) {
    lines.clear();
    appendLines(text, lines);
}

// The cells and the text bytes of rows as the read's bounds count them (an empty row is one cell).
struct RowCount {
    std::int64_t cells = 0;
    std::int64_t text = 0;
};

RowCount countRows(const SheetBuilder& rows, std::size_t from, std::size_t to) {
    RowCount count;
    for (std::size_t row = from; row < to; ++row) {
        const std::size_t size = rows.rowSize(row);
        const CellRef* cells = rows.rowCells(row);
        count.cells += size == 0 ? 1 : static_cast<std::int64_t>(size);
        for (std::size_t i = 0; i < size; ++i) count.text += cells[i].size;
    }
    return count;
}

// A walk of one piece's lines, on any thread, that supposes no row pending at the piece's start,
// nor at the line after an error (where it starts over). Wherever the true walk, in the file's
// order, is idle at a line where this walk started a row after its last error, both walks go on
// alike to the piece's end: the join takes this walk's rows from there.
struct Guess {
    std::vector<std::string_view> lines;  // the piece's lines, once split
    bool split = false;
    std::unique_ptr<ReadBounds> bounds;  // the read's limits, for this walk alone
    std::unique_ptr<SheetBuilder> rows;  // the rows kept
    std::vector<std::size_t> rowLines;   // the line where each walked row starts
    std::size_t sureRow = 0;             // the first walked row after the last error
    std::size_t sureKept = 0;            // the first kept row after the last error
    RowCount sureCount;                  // the kept rows from sureKept on
    std::size_t tailLine = 0;            // where the row pending at the end starts, or the end
};

// Builds a sheet of the read, counted against `bounds`.
using NewSheet = std::function<SheetBuilder(ReadBounds*)>;

// The room (of cells, or of lines) that joined pieces gave up, for the next pieces to fill: fresh
// memory for every piece would cost its pages' clearing again. No more room is kept than the
// pieces still to start will take.
template <class Room>
class Spare {
  public:
    Room take() {
        const std::lock_guard<std::mutex> lock(_mutex);
        if (_spare.empty()) return {};
        Room room = std::move(_spare.back());
        _spare.pop_back();
        return room;
    }
    // Keeps `room` while fewer than `wanted` rooms are kept (the pieces still to start);
    // otherwise it is freed here.
    void give(Room room, std::size_t wanted) {
        if (room.capacity() == 0) return;
        const std::lock_guard<std::mutex> lock(_mutex);
        if (_spare.size() < wanted) _spare.push_back(std::move(room));
    }

  private:
    std::mutex _mutex;
    std::vector<Room> _spare;
};
using SpareCells = Spare<CellArray>;
using SpareLines = Spare<std::vector<std::string_view>>;

// Splits the lines of a piece into `g`, in room that `spare` holds, unless they are split.
void splitLinesOf(const Piece& piece, SpareLines& spare, Guess& g) {
    if (g.split) return;
    g.lines = spare.take();
    splitPieceLines(piece.text, g.lines);
    g.split = true;
}

// Walks the lines of one piece (split into `g.lines`) into `g`. Rows are kept as a trial keeps
// them when its first row is accepted (`keepRest`) or not: the first row of the first piece
// (`firstPiece`) always, the others as `keepRest` says.
//
// A walk that `stop` ends early, or that does not start, is never looked at: the walk in order
// can take no row from it.
void guessPiece(const CSV& csv, bool firstPiece, bool keepRest, const ReadBounds& limits,
                const NewSheet& newSheet, const std::atomic<bool>& stop, SpareCells& spare,
                Guess& g) {
    if (stop.load(std::memory_order_relaxed)) return;
    const std::vector<std::string_view>& lines = g.lines;
    g.bounds = std::make_unique<ReadBounds>(limits);
    g.bounds->rewind({0, 0, 0, 0});
    g.rows = std::make_unique<SheetBuilder>(newSheet(g.bounds.get()));
    g.rows->reuseCells(spare.take());
    SheetBuilder& out = *g.rows;
    std::size_t rowStart = 0;
    RowCount count;
    LineWalk walk(
        marksOf(csv), csv.multiLine,
        [&](std::size_t) { return (firstPiece && g.rowLines.empty()) || keepRest; },
        [&](RowBuilder& b, std::size_t) {
            g.rowLines.push_back(rowStart);
            if (!b.keep) return;
            out.endRow();
            const RowCount row = countRows(out, out.rowCount() - 1, out.rowCount());
            count.cells += row.cells;
            count.text += row.text;
        },
        &out);
    std::size_t i = 0;
    while (i < lines.size()) {
        try {
            for (; i < lines.size(); ++i) {
                if (walk.idle()) rowStart = i;
                walk.line(lines[i]);
                if (i % 4096 == 0 && stop.load(std::memory_order_relaxed)) {
                    g.rows.reset();
                    return;
                }
            }
        } catch (...) {
            walk.restart();
            g.sureRow = g.rowLines.size();
            g.sureKept = out.rowCount();
            count = RowCount();
            ++i;
        }
    }
    g.sureCount = count;
    g.tailLine = walk.idle() ? lines.size() : rowStart;
}

// Whether a trial's first row, as the first piece shows it, is accepted; when the piece does not
// show it (an error first, or the row goes on past the piece) the guess is that it is.
bool guessFirstRowAccepted(const CSV& csv, std::string_view piece) {
    const std::vector<std::string_view> lines = splitLines(piece);
    bool accepted = true;
    LineWalk walk(
        marksOf(csv), csv.multiLine, [](std::size_t n) { return n == 0; },
        [&](RowBuilder& b, std::size_t) { accepted = acceptsFirstRow(b.size()); });
    try {
        for (std::size_t i = 0; i < lines.size() && walk.rows() == 0; ++i) walk.line(lines[i]);
    } catch (const FormatError&) {
    }
    return accepted;
}

// Raised when the counts of a read on several threads pass a bound somewhere inside rows taken
// whole from a guess: which bound a walk in order meets first is not known then, and the read
// is done again on one thread.
struct RedoInOrder {};

// The sheet of a read on several threads, joined row by row in the file's order. Each row is
// filled up to the widest row so far, so that finishing the sheet most often finds the rectangle
// made and keeps the array as it stands. Its cells are counted apart from the read's bounds (with
// the same limits), since the filling counts cells before the walk has met every error: once the
// count passes the limit, the sheet is dropped, and the read ends with the bound's error unless
// the walk meets another one first.
class JoinedSheet {
  public:
    // `bytes`: the bytes of the whole text, from which the cells to expect are reckoned.
    JoinedSheet(const NewSheet& newSheet, const ReadBounds& bounds, std::size_t bytes)
        : _counts(bounds), _bytesInAll(bytes) {
        _sheet.emplace(newSheet(&_counts));
        _room.emplace(&*_sheet);
    }
    JoinedSheet(const JoinedSheet&) = delete;
    JoinedSheet& operator=(const JoinedSheet&) = delete;

    // Appends the ended rows [begin, end) of `from`, whose storage the sheet then keeps.
    void take(SheetBuilder& from, std::size_t begin, std::size_t end) {
        if (_sheet) makeRoom(from, begin, end);
        for (std::size_t r = begin; r < end; ++r) {
            const std::size_t size = from.rowSize(r);
            _width = std::max(_width, size);
            if (!_sheet) continue;
            try {
                _sheet->appendCells(from.rowCells(r), size, nullptr);
                _sheet->addEmptyCells(static_cast<std::int64_t>(_width - size));
                _sheet->endRow();
            } catch (const FormatError&) {
                _room->attach(nullptr);
                _sheet.reset();
            }
        }
        _rows += end - begin;
        if (_sheet && end > begin) _sheet->keepStorageOf(from);
    }

    std::size_t rows() const { return _rows; }
    std::size_t cells() const { return _sheet ? _sheet->cellCount() : 0; }

    // After the rows of `bytes` more bytes of text were taken: the cells so far, per byte, for
    // the bytes in all (and a little more) are the cells to expect. The room grows to that at
    // once, so that workers can have its pages provided ahead of the join (populateAhead).
    void bytesTaken(std::size_t bytes) {
        _bytesTaken += bytes;
        _expected = detail::expectedCells(cells(), _bytesTaken, _bytesInAll);
        // The rows to expect likewise, once: all but the last end in a line break, so there are
        // never more than the text has bytes, and one; and every row holds a cell, so never more
        // than the read may take cells.
        if (_sheet && !_rowsReserved && _rows > 0) {
            _rowsReserved = true;
            _sheet->reserveRows(std::min({_bytesInAll + 1, _cellLimit(),
                                          detail::expectedCells(_rows, _bytesTaken, _bytesInAll)}));
        }
    }

    // On a worker that made a guess of `cells` cells (see JoinRoom::populateAhead).
    void populateAhead(std::size_t cells) { _room->populateAhead(cells); }

    // The finished sheet, counted against `bounds` as finishing a sheet counts it; raises the
    // bound's error when its cells are too many.
    SheetStore finish(ReadBounds& bounds) {
        const auto rows = static_cast<std::int64_t>(_rows);
        const auto columns = static_cast<std::int64_t>(_width);
        bounds.addCells(columns != 0 && rows > INT64_MAX / columns ? INT64_MAX : rows * columns);
        // Dropped only when its cells passed the same limit, which the line above has raised.
        if (!_sheet) throw RedoInOrder();
        return _sheet->finish();
    }

  private:
    // Room for the rows [begin, end) of `from` once filled to the widest row, so that appending
    // them never moves the cells while a worker has pages provided.
    void makeRoom(const SheetBuilder& from, std::size_t begin, std::size_t end) {
        std::size_t width = _width;
        std::size_t cells = _sheet->cellCount();
        for (std::size_t r = begin; r < end; ++r) {
            width = std::max(width, from.rowSize(r));
            cells += width;
        }
        // Never more room than the read's cells may take.
        _room->makeRoom(cells, _expected, _cellLimit());
    }

    // The cells the read may take.
    std::size_t _cellLimit() const {
        return static_cast<std::size_t>(std::max<std::int64_t>(_counts.cellLimit(), 0));
    }

    ReadBounds _counts;
    std::optional<SheetBuilder> _sheet;
    std::size_t _rows = 0;
    std::size_t _width = 0;
    std::size_t _bytesInAll;
    std::size_t _bytesTaken = 0;
    std::size_t _expected = 0;
    bool _rowsReserved = false;
    std::optional<JoinRoom> _room;  // of _sheet's cells
};

// A trial (`trial`) or a whole parse of the pieces on the workers, with exactly the rows, errors
// and counts of the walk of all lines in order: nullopt when the trial's first row is not
// accepted. The pieces are guessed on the workers; the join, in the file's order, walks the lines
// itself from the true state up to where a guess is sure (most often the piece's first line) and
// takes the guessed rows from there. An error is raised only by that walk in order, so it is the
// first one in the file, with the bounds counted as far as it.
std::optional<SheetStore> readPieces(const CSV& csv, bool trial, const std::vector<Piece>& pieces,
                                     const NewSheet& newSheet, ReadBounds& bounds,
                                     const Workers& workers) {
    const bool keepRest = !trial || guessFirstRowAccepted(csv, pieces[0].text);
    std::vector<Guess> guesses(pieces.size());
    std::size_t bytesInAll = 0;
    for (const Piece& piece : pieces) bytesInAll += piece.text.size();
    JoinedSheet joined(newSheet, bounds, bytesInAll);
    SpareCells spare;
    SpareLines spareLines;

    // The counts of the walk in order, started from those of the read so far.
    ReadBounds counted = bounds;
    SheetBuilder walked = newSheet(&counted);  // rows that the walk in order made itself
    std::size_t walkedBegin = 0;
    bool accepted = true;
    LineWalk walk(
        marksOf(csv), csv.multiLine, [&](std::size_t n) { return n == 0 || accepted; },
        [&](RowBuilder& b, std::size_t n) {
            if (n == 0 && trial) accepted = acceptsFirstRow(b.size());
            if (n == 0 || accepted) walked.endRow();
        },
        &walked);
    const auto joinWalked = [&] {
        joined.take(walked, walkedBegin, walked.rowCount());
        walkedBegin = walked.rowCount();
    };

    // Takes the rows that piece i's guess starts at `line` when they are sure, with the walk in
    // order idle there; returns the line from which the walk goes on.
    const auto takeGuess = [&](std::size_t i, std::size_t line) -> std::optional<std::size_t> {
        Guess& g = guesses[i];
        if (!g.rows) return std::nullopt;
        const auto sure = g.rowLines.begin() + static_cast<std::ptrdiff_t>(g.sureRow);
        const auto it = std::lower_bound(sure, g.rowLines.end(), line);
        if (it == g.rowLines.end() || *it != line) return std::nullopt;
        const auto r = static_cast<std::size_t>(it - g.rowLines.begin());
        // The guess kept its first row as the trial's first row: it must be that row.
        const bool first = walk.rows() == 0;
        if (first != (i == 0 && r == 0)) return std::nullopt;
        bool acceptedAfter = accepted;
        if (first && trial) acceptedAfter = acceptsFirstRow(g.rows->rowSize(0));
        if (acceptedAfter != keepRest) return std::nullopt;

        const std::size_t keptEnd = g.rows->rowCount();
        std::size_t keptBegin = keptEnd;
        RowCount count;
        if (keepRest) {
            keptBegin = g.sureKept + (r - g.sureRow);
            const RowCount before = countRows(*g.rows, g.sureKept, keptBegin);
            count = {g.sureCount.cells - before.cells, g.sureCount.text - before.text};
        } else if (first) {
            keptBegin = 0;
            count = countRows(*g.rows, keptBegin, keptEnd);
        }
        try {
            counted.addCells(count.cells);
            counted.addText(count.text);
        } catch (const FormatError&) {
            throw RedoInOrder();
        }
        accepted = acceptedAfter;
        joinWalked();
        joined.take(*g.rows, keptBegin, keptEnd);
        walk.skipRows(g.rowLines.size() - r);
        return g.tailLine;
    };

    // The join of each piece overlaps the guesses of the next ones. Once a cell can never close,
    // the walk in order only skips the remaining lines to its error, and guesses stop.
    std::atomic<bool> hopeless{false};
    std::size_t next = 0;
    workers.pipeline<std::size_t>(
        workers.piecesInFlight(2, 0, 2 * Workers::kMostInFlight),  // pieces of 512 KiB
        [&](std::size_t& i) {
            i = next;
            return next++ < pieces.size();
        },
        [&](std::size_t& i) {
            Guess& g = guesses[i];
            if (hopeless.load(std::memory_order_relaxed)) return;
            splitLinesOf(pieces[i], spareLines, g);
            guessPiece(csv, i == 0, keepRest, bounds, newSheet, hopeless, spare, g);
            if (g.rows) joined.populateAhead(g.rows->cellCount());
        },
        [&](std::size_t& i) {
            // A piece that was not guessed is split here.
            splitLinesOf(pieces[i], spareLines, guesses[i]);
            const std::vector<std::string_view>& piece = guesses[i].lines;
            bool taken = false;
            for (std::size_t line = 0; line < piece.size();) {
                if (!taken && walk.idle()) {
                    if (const auto from = takeGuess(i, line)) {
                        taken = true;
                        line = *from;
                        continue;
                    }
                }
                walk.line(piece[line++]);
            }
            // Its rows are in the sheet now, and its storage kept there; its room goes to a
            // later guess.
            const std::size_t toStart = pieces.size() - next;
            if (guesses[i].rows) spare.give(guesses[i].rows->releaseCells(), toStart);
            spareLines.give(std::move(guesses[i].lines), toStart);
            guesses[i] = Guess();
            if (walk.hopeless()) hopeless = true;
            joined.bytesTaken(pieces[i].text.size());
        });
    walk.end();
    joinWalked();
    if (trial && (joined.rows() == 0 || !accepted)) return std::nullopt;
    SheetStore store = joined.finish(bounds);
    bounds.addText(counted.textBytes() - bounds.textBytes());
    return store;
}

}  // namespace

namespace detail {

namespace {

// A text from this size on is read on several threads, in pieces of kPieceBytes: small enough
// that the cells a guess makes of a piece are still in the processor's cache when the join copies
// them into the sheet, and that the arrays handed on from guess to guess stay there too (measured
// on the 100 MB benchmark file: 512 KiB pieces beat 256 KiB and 1 MiB ones, and a tenth of a
// thread's share, as before, by a fifth); large enough that a piece's start-up and its join are
// small beside its walk.
constexpr std::size_t kParallelBytes = std::size_t{4} << 20;
constexpr std::size_t kPieceBytes = std::size_t{512} << 10;

std::atomic<std::size_t> gPieceBytesForTesting{0};

}  // namespace

void setDelimitedPieceBytesForTesting(std::size_t bytes) {
    gPieceBytesForTesting = bytes;
}

SheetStore readDelimitedSheet(std::string name, std::shared_ptr<const std::string> bytes, bool tsv,
                              unsigned threads, std::size_t pieceBytes) {
    // A large text is checked, cut into pieces of whole lines, split and walked on several
    // threads; the result is the same as that of one walk over all lines.
    const Workers workers(threads);
    if (pieceBytes == 0) pieceBytes = gPieceBytesForTesting;
    if (pieceBytes == 0 && bytes->size() >= kParallelBytes) {
        pieceBytes = kPieceBytes;
    }
    std::string converted;
    std::string_view content = delimitedText(*bytes, converted, workers, pieceBytes);
    // Most cells are a stretch of the text as it stands: the sheet keeps the text and its cells
    // point into it, instead of copying every cell. Only a cell that the reading changes (one
    // that spans lines) gets a text of its own.
    std::shared_ptr<const std::string> kept = std::move(bytes);
    if (!converted.empty() && content.data() == converted.data()) {
        kept = std::make_shared<const std::string>(std::move(converted));
        content = *kept;
    }
    const auto text = std::make_shared<const TextArena>(std::move(kept));
    ReadBounds bounds(std::move(name), content.size());

    // The lines of the text, in one list or one per piece: split up front when the text is read
    // on one thread, and only when it comes to that when it is read in pieces.
    std::vector<std::vector<std::string_view>> lines;
    std::vector<Piece> pieces;
    bool parallel = false;
    // The text is split at every line break ("\r\n", "\n" and "\r"), so a cell that stands in it
    // holds none; only a cell put together from several lines does, and the builder that makes
    // one marks its sheet. What is left to tell is whether a cell may hold a tab.
    bool mayHoldBreaks = false;
    if (workers.parallel() && pieceBytes != 0) {
        pieces = cutPieces(content, pieceBytes, workers);
        parallel = pieces.size() > 1;
        for (const Piece& piece : pieces) mayHoldBreaks = mayHoldBreaks || piece.tabs;
    }
    if (!parallel) {
        lines.push_back(splitLines(content));
        mayHoldBreaks = std::memchr(content.data(), '\t', content.size()) != nullptr;
    }
    const NewSheet newSheet = [&](ReadBounds* counts) {
        SheetBuilder rows(counts);
        rows.keepArena(text);
        rows.setMayHoldBreaks(mayHoldBreaks);
        return rows;
    };

    // The sheet read with one configuration: nullopt when it is a trial whose first row is not
    // accepted, and the next separator is tried.
    const auto read = [&](const CSV& csv, bool trial) -> std::optional<SheetStore> {
        const ReadBounds::Mark start = bounds.mark();
        if (parallel) {
            try {
                return readPieces(csv, trial, pieces, newSheet, bounds, workers);
            } catch (const RedoInOrder&) {
                bounds.rewind(start);
            }
            if (lines.empty()) {
                for (const Piece& piece : pieces) lines.push_back(splitLines(piece.text));
            }
        }
        SheetBuilder rows = newSheet(&bounds);
        if (!trial) {
            parseAll(csv, lines, rows);
            return rows.finish();
        }
        parseTrial(csv, lines, rows);
        if (!tryAnotherSeparator(rows)) return rows.finish();
        bounds.rewind(start);
        return std::nullopt;
    };
    if (tsv) return *read(CSV::tab(), false);
    for (const CSV* csv : {&CSV::comma(), &CSV::semicolon()}) {
        if (std::optional<SheetStore> store = read(*csv, true)) return std::move(*store);
    }
    return *read(CSV::tab(), false);
}

}  // namespace detail

void Spreadsheet::_parseDelimited(std::shared_ptr<const std::string> bytes, bool tsv) {
    const unsigned threads = getThreads();
    sheets["Sheet1"] = std::make_shared<Sheet>(
        detail::readDelimitedSheet(file.path(), std::move(bytes), tsv, threads), threads);
}

}  // namespace quarn
