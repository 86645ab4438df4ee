#include "csv.h"

#include <algorithm>
#include <bit>
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <utility>

#include "../spreadsheet.h"
#include "../store/sheet_builder.h"

namespace quarn {

using detail::ReadBounds;
using detail::SheetBuilder;
using detail::TextArena;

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
    return [sink = std::forward<Sink>(sink)](RowBuilder& b) mutable {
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

// The line walk of CSV::parseLines. `keepRow(n)` says whether row n (from 0) is built; a row that
// is not built is handed to `emit` without cells. `emit` takes the finished row from `b`.
//
// A pending row is the joined text "line \r\n line ..." whose enclosed cell opened at some point
// and has not closed. Parsing that text from its start again gives the same cells up to the open
// delimiter: those matches all ended inside the line where the cell opened and looked at nothing
// beyond it. The
// scan of the open cell reached the end of the text cleanly (otherwise it either closed or can
// never close), and "\r\n" holds no delimiter, so the scan goes on at the start of the next line.
// A cell that can never close keeps every later line pending, up to the end.
template <class KeepRow, class Emit>
void walkLines(const std::vector<std::string_view>& lines, Marks m, bool multiLine,
               KeepRow&& keepRow, Emit&& emit, SheetBuilder* sheet = nullptr) {
    enum class Pending { none, open, never };
    Pending pending = Pending::none;
    std::string openCell;  // the open cell's text so far, when the row is built
    std::size_t rowNumber = 0;
    std::size_t width = 0;
    RowBuilder b;
    b.sheet = sheet;
    b.keep = keepRow(rowNumber);

    for (const std::string_view line : lines) {
        std::string_view rest = line;
        if (pending == Pending::never) continue;
        if (pending == Pending::open) {
            const EnclosedScan s = scanEnclosed(line, 0, m);
            if (s.state == Enclosed::never) {
                pending = Pending::never;
                openCell = std::string();
                continue;
            }
            if (b.keep) {
                openCell += "\r\n";
                openCell.append(line.substr(0, s.state == Enclosed::open ? line.size() : s.close));
            }
            if (s.state == Enclosed::open) continue;
            b.add(std::move(openCell));
            openCell = std::string();
            pending = Pending::none;
            rest = line.substr(s.end);
        }
        bool never = false;
        const std::size_t at = parseRow(rest, m, b, never);
        if (at == npos) {
            // The widest row so far: a sheet widens every row to its widest, so a row that ends
            // early (trailing empty cells are not cells) still reaches its final size in place.
            width = std::max(width, b.size());
            emit(b);
            b.keep = keepRow(++rowNumber);
            if (b.keep && sheet == nullptr) b.row.reserve(width);
            continue;
        }
        if (!multiLine) throwInvalidRow();
        pending = never ? Pending::never : Pending::open;
        if (b.keep && !never) openCell.assign(rest.substr(at + 1));
    }
    if (pending != Pending::none) throw FormatError("incomplete or invalid last row");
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

// Rows of a trial parse, into the sheet being built: all of them when the first row is accepted,
// otherwise only the first. The whole walk runs either way, since an error anywhere ends the read.
void parseTrial(const CSV& csv, const std::vector<std::string_view>& lines, SheetBuilder& out) {
    bool accepted = true;
    walkLines(
        lines, marksOf(csv), csv.multiLine, [&](std::size_t n) { return n == 0 || accepted; },
        [&](RowBuilder& b) {
            if (out.rowCount() == 0) {
                accepted = b.size() != 1;
                out.endRow();
            } else if (accepted) {
                out.endRow();
            }
        },
        &out);
}

// Every row of the lines, into the sheet being built.
void parseAll(const CSV& csv, const std::vector<std::string_view>& lines, SheetBuilder& out) {
    walkLines(
        lines, marksOf(csv), csv.multiLine, [](std::size_t) { return true; },
        [&](RowBuilder&) { out.endRow(); }, &out);
}

bool tryAnotherSeparator(const SheetBuilder& rows) {
    return rows.rowCount() == 0 || rows.rowSize(0) == 1;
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

std::string_view delimitedText(std::string_view bytes, std::string& converted) {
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
    if (text::isValidUtf8(bytes)) return bytes;
    converted = text::latin1ToUtf8(bytes);
    return converted;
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
    return lines;
}

namespace {

// The sheet of a delimited file, its separator found by trial. The cells go straight into the
// sheet's store; the file's text and lines go as soon as the store stands.
// `tsv` for a .tsv file, which is split at tabs without trials.
SheetStore readDelimitedSheet(const File& f, std::shared_ptr<const std::string> bytes, bool tsv,
                              unsigned /*threads*/) {
    std::string converted;
    std::string_view content = delimitedText(*bytes, converted);
    // Most cells are a stretch of the text as it stands: the sheet keeps the text and its cells
    // point into it, instead of copying every cell. Only a cell that the reading changes (one
    // that spans lines) gets a text of its own.
    std::shared_ptr<const std::string> kept = std::move(bytes);
    if (!converted.empty() && content.data() == converted.data()) {
        kept = std::make_shared<const std::string>(std::move(converted));
        content = *kept;
    }
    const auto text = std::make_shared<const TextArena>(std::move(kept));
    ReadBounds bounds(f.path(), content.size());
    const std::vector<std::string_view> lines = splitLines(content);
    // A text without tabs and carriage returns, split at line feeds, has cells without line
    // breaks or tabs but for those put together from several lines.
    const bool mayHoldBreaks = std::memchr(content.data(), '\t', content.size()) != nullptr ||
                               std::memchr(content.data(), '\r', content.size()) != nullptr;
    auto newSheet = [&] {
        SheetBuilder rows(&bounds);
        rows.keepArena(text);
        rows.setMayHoldBreaks(mayHoldBreaks);
        return rows;
    };
    if (tsv) {
        SheetBuilder rows = newSheet();
        parseAll(CSV::tab(), lines, rows);
        return rows.finish();
    }
    for (const CSV* csv : {&CSV::comma(), &CSV::semicolon()}) {
        const ReadBounds::Mark start = bounds.mark();
        SheetBuilder rows = newSheet();
        parseTrial(*csv, lines, rows);
        if (!tryAnotherSeparator(rows)) return rows.finish();
        bounds.rewind(start);
    }
    SheetBuilder rows = newSheet();
    parseAll(CSV::tab(), lines, rows);
    return rows.finish();
}

}  // namespace

void Spreadsheet::_parseDelimited(std::shared_ptr<const std::string> bytes, bool tsv) {
    const unsigned threads = getThreads();
    sheets["Sheet1"] =
        std::make_shared<Sheet>(readDelimitedSheet(file, std::move(bytes), tsv, threads), threads);
}

}  // namespace quarn
