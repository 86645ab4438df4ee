#pragma once

// The line walk of CSV and its scanners, shared by CSV's own calls and by the delimited reader,
// which walks the lines of a file straight into a sheet's store.

#include <algorithm>
#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <deque>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "../store/sheet_builder.h"
#include "csv.h"

namespace quarn::detail::csv {

inline constexpr std::size_t npos = std::string_view::npos;

[[noreturn]] inline void throwInvalidRow() {
    throw FormatError("Invalid row!");
}

// The lines end inside the row that starts at line `line` (from 1): a cell opened there never
// closes.
[[noreturn]] inline void throwIncompleteRow(std::size_t line) {
    throw FormatError("incomplete or invalid last row, starting at line " + std::to_string(line));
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

// The cells of one row as views, for a reader that hands each row over as it is parsed: a cell
// found in the text points at it there (an empty cell of the separator rule has no data at all,
// an enclosed empty one points into the text), and a cell put together from several lines is
// kept in `joined` until the row is taken.
struct ViewRow {
    std::vector<std::string_view> cells;
    std::deque<std::string> joined;

    void clear() {
        cells.clear();
        joined.clear();
    }
};

// Collects the cells of the row being parsed, into a list, into views or straight into a sheet's
// store, or only walks over them.
struct RowBuilder {
    bool keep = true;
    CsvRow row;
    SheetBuilder* sheet = nullptr;
    ViewRow* views = nullptr;

    std::size_t size() const {
        if (sheet != nullptr) return sheet->pendingCells();
        return views != nullptr ? views->cells.size() : row.size();
    }
    // A cell found in the text as it stands; a sheet points at it there.
    [[gnu::always_inline]] inline void add(std::string_view cell) {
        if (!keep) return;
        if (sheet != nullptr) {
            sheet->addStoredCell(cell);
        } else if (views != nullptr) {
            views->cells.push_back(cell);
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
        } else if (views != nullptr) {
            views->cells.push_back(views->joined.emplace_back(std::move(cell)));
        } else {
            row.push_back(std::move(cell));
        }
    }
};

// Splits t into cells by the four rules. Returns npos when the row is complete, otherwise the
// position of the delimiter that opens the unclosed cell; `never` then tells whether that cell can
// never close, whatever follows.
inline std::size_t parseRow(std::string_view t, Marks m, RowBuilder& out, bool& never) {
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
    LineWalk(Marks m, bool multiLine, KeepRow keepRow, Emit emit, SheetBuilder* sheet = nullptr,
             ViewRow* views = nullptr)
        : _m(m), _multiLine(multiLine), _keepRow(std::move(keepRow)), _emit(std::move(emit)) {
        _b.sheet = sheet;
        _b.views = views;
        _b.keep = _keepRow(_rowNumber);
    }

    void line(const std::string_view line) {
        if (_pending == Pending::none) _rowLine = _lines;
        ++_lines;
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
            if (_b.keep && _b.sheet == nullptr && _b.views == nullptr) _b.row.reserve(_width);
            return;
        }
        if (!_multiLine) throwInvalidRow();
        _pending = never ? Pending::never : Pending::open;
        if (_b.keep && !never) _openCell.assign(rest.substr(at + 1));
    }

    // After the last line.
    void end() const {
        if (_pending != Pending::none) throwIncompleteRow(_rowLine + 1);
    }

    bool idle() const { return _pending == Pending::none; }
    // Whether a cell can never close: every later line is taken in, and the walk ends in error.
    bool hopeless() const { return _pending == Pending::never; }
    // The rows finished so far.
    std::size_t rows() const { return _rowNumber; }

    // Counts `count` rows that another walk of the following `lines` lines finished, and goes on
    // after them; the walk must be idle.
    void skipRows(std::size_t count, std::size_t lines) {
        _rowNumber += count;
        _lines += lines;
        _b.keep = _keepRow(_rowNumber);
    }

    // Forgets the row being walked, as after an error, to go on as if a row started at the next
    // line; its cells are taken off the sheet.
    void restart() {
        _pending = Pending::none;
        _openCell = std::string();
        _b.row.clear();
        if (_b.sheet != nullptr) _b.sheet->dropPendingCells();
        if (_b.views != nullptr) _b.views->clear();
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
    std::size_t _lines = 0;    // the lines walked or skipped so far
    std::size_t _rowLine = 0;  // the line where the row being walked starts, from 0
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

inline Marks marksOf(const CSV& csv) {
    return {csv.fieldSeparator[0], csv.textDelimiter[0]};
}

}  // namespace quarn::detail::csv
