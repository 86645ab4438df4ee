/*
 * Sets the limits for one workbook read, derived from the size of its file and lowered by the
 * host's own limits, and words the errors thrown when a count would pass one. The constructor
 * fixes the cell, text, sheet-cell and entry limits, while the inflated-bytes limit waits until
 * the archive's size is known. Counting then compares each addition with what is left of its
 * limit, so a refused amount is not added, and a `_fail` method works out from the limit's value
 * which rule produced it. The bound on the workbook's own bytes stands apart: it is process-wide
 * state that tests can swap for a while.
 */
#include "read_bounds.h"

#include <algorithm>
#include <atomic>
#include <limits>

#include "pkg_core.h"

namespace quarn::detail {

namespace {

constexpr std::int64_t kInt64Max = std::numeric_limits<std::int64_t>::max();

// Multiplies without signed overflow by dividing first, and stays at the maximum when the product
// would not fit. `perByte` must be positive.
std::int64_t scaled(std::int64_t bytes, std::int64_t perByte) {
    return bytes > kInt64Max / perByte ? kInt64Max : bytes * perByte;
}

// The library's bound, lowered to the host's when it sets one.
std::int64_t tightened(std::int64_t own, std::int64_t host) {
    // A host value of zero or less means no limit, and a larger one than the library's has no
    // effect: the host can lower a bound but not raise it.
    return host > 0 ? std::min(own, host) : own;
}

// Whether the host's limit is the one that holds.
bool hostHolds(std::int64_t own, std::int64_t host) {
    // Strictly smaller, so a host limit equal to the library's is reported as the library's own.
    return host > 0 && host < own;
}

}  // namespace

// `_inputBytes` and `_limits` are declared before the limits computed here, so they are set first;
// keep that order. A file of 10,000,000 bytes may store 20,000,000 cells, above the floor of
// 16,000,000, while one of 30,000,000 bytes asks for 60,000,000 and is held to 50,000,000. The
// sheet-cell limit does not depend on the file's size.
ReadBounds::ReadBounds(std::string name, std::size_t inputBytes, const ReadLimits& limits)
    : _name(std::move(name)),
      _inputBytes(static_cast<std::int64_t>(std::min<std::size_t>(inputBytes, kInt64Max / 2))),
      _limits(limits),
      _cellLimit(
          tightened(std::min(kMaxCells, std::max(kCellsFloor, scaled(_inputBytes, kCellsPerByte))),
                    limits.cells)),
      _textLimit(
          tightened(std::max(kTextFloor, scaled(_inputBytes, kTextPerByte)), limits.textBytes)),
      _sheetCellLimit(tightened(kMaxSheetCells, limits.sheetCells)),
      _entryLimit(tightened(std::max(kEntriesFloor, scaled(_inputBytes, kEntriesPerByte)),
                            limits.tableEntries)) {}

// The host's `inflatedBytes` takes effect through this call; until then the limit is `UINT64_MAX`.
void ReadBounds::limitInflated(std::uint64_t archiveBytes, std::uint64_t maxRatio) {
    // What the entries may give together, at the ratio each may reach. The largest workbook that
    // can be read holds far less XML than the 8 GiB ceiling.
    const std::uint64_t ratio = std::max<std::uint64_t>(maxRatio, 1);
    // Gives even an empty archive an allowance, 8192 bytes once doubled.
    constexpr std::uint64_t kRatioSlack = 4096;
    constexpr std::uint64_t kMaxTotalBytes = std::uint64_t{8} << 30;
    _archiveBytes = archiveBytes;
    // The division comes first so that the product cannot overflow. At a ratio of 1000, an archive
    // of 1,000,000 bytes gets 2 * (1,000,000,000 + 4096) = 2,000,008,192 bytes, and one of
    // 10,000,000 bytes goes straight to the ceiling.
    const std::uint64_t honest = archiveBytes > (kMaxTotalBytes - kRatioSlack) / ratio
                                     ? kMaxTotalBytes
                                     : 2 * (archiveBytes * ratio + kRatioSlack);
    // Still needed after the test above, since the doubling can reach almost twice the ceiling.
    _inflatedLimit = std::min(kMaxTotalBytes, honest);
    // Tested before the cast, which would turn a negative limit into a huge unsigned one.
    if (_limits.inflatedBytes > 0) {
        _inflatedLimit =
            std::min(_inflatedLimit, static_cast<std::uint64_t>(_limits.inflatedBytes));
    }
}

void ReadBounds::removeCells(std::int64_t count) {
    // Taking away more than is counted leaves zero, not a negative count that would enlarge the
    // room left. `_peakCells` keeps its value.
    _cells -= std::min(count, _cells);
}

void ReadBounds::addText(std::int64_t size, std::int64_t count) {
    if (size <= 0 || count <= 0) return;
    // Compares by division because `size * count` could overflow. With 100 bytes left and a size
    // of 30 the quotient is 3, so three cells pass and a fourth is refused.
    if (count > (_textLimit - _text) / size) _failText();
    _text += size * count;
}

namespace {

// "<name>: " before a message, or nothing for a workbook without a name.
std::string prefix(const std::string& name) {
    return name.empty() ? std::string() : name + ": ";
}

}  // namespace

void ReadBounds::_failCells() const {
    // What the cells counted are, the same in every message of the bound.
    static constexpr const char* kWhat =
        " (all sheets together: each row's cells up to its last filled one, and a place for "
        "each row)";
    // An unset host limit of zero cannot match, as the library's own limit is at least
    // `kCellsFloor`. A host limit equal to the library's is named as the host's here.
    if (_cellLimit == _limits.cells) {
        throw FormatError(prefix(_name) + "the workbook stores more than the " +
                          std::to_string(_cellLimit) + " cells the read is limited to" + kWhat);
    }
    // Without a lower host limit, files of 25,000,000 bytes or more end here, since two cells per
    // byte then reach the fixed maximum.
    if (_cellLimit == kMaxCells) {
        throw FormatError(prefix(_name) + "the workbook stores more than the " +
                          std::to_string(kMaxCells) + " cells that can be read" + kWhat);
    }
    throw FormatError(prefix(_name) + "the workbook stores more than " +
                      std::to_string(_cellLimit) + " cells" + kWhat + ", far more than its " +
                      std::to_string(_inputBytes) + " bytes describe: at most " +
                      std::to_string(kCellsPerByte) + " cells per byte of the file, or " +
                      std::to_string(kCellsFloor) + ", are read");
}

void ReadBounds::_failSheetCells() const {
    // This bound is a constant or the host's, so the message has no file size to explain.
    const bool host = hostHolds(kMaxSheetCells, _limits.sheetCells);
    throw FormatError(prefix(_name) + "the sheets of the workbook read as more than the " +
                      std::to_string(_sheetCellLimit) +
                      (host ? " cells the read is limited to" : " cells that can be written") +
                      " (all sheets together, the empty cells that fill each row to its sheet's "
                      "width and repeated rows included)");
}

// The text limit has no fixed maximum as the cell limit has, so two messages cover it.
void ReadBounds::_failText() const {
    if (_textLimit == _limits.textBytes) {
        throw FormatError(prefix(_name) + "the cells of the workbook hold more than the " +
                          std::to_string(_textLimit) +
                          " bytes of text the read is limited to (a text counted for every cell "
                          "that holds it)");
    }
    throw FormatError(prefix(_name) + "the cells of the workbook hold more than " +
                      std::to_string(_textLimit) + " bytes of text, far more than its " +
                      std::to_string(_inputBytes) + " bytes describe: at most " +
                      std::to_string(kTextPerByte) + " bytes of text per byte of the file, or " +
                      std::to_string(kTextFloor) + ", are read");
}

// `table` is the one being added when the limit was passed, not necessarily the largest; the count
// covers all tables.
void ReadBounds::_failEntries(const char* table) const {
    if (_entryLimit == _limits.tableEntries) {
        throw FormatError(prefix(_name) + "the workbook declares more than the " +
                          std::to_string(_entryLimit) +
                          " entries in its tables the read is limited to (" + table +
                          " and the others together)");
    }
    throw FormatError(prefix(_name) + "the workbook declares more than " +
                      std::to_string(_entryLimit) + " entries in its tables (" + table +
                      " and the others together), far more than its " +
                      std::to_string(_inputBytes) + " bytes describe: at most " +
                      std::to_string(kEntriesPerByte) + " per byte of the file, or " +
                      std::to_string(kEntriesFloor) + ", are read");
}

// Uses the value of the cells' text limit against a separate counter. `addEntries` has already
// counted the entries when this throws; a caller that goes on must rewind to an earlier mark.
void ReadBounds::_failTableText(const char* table) const {
    if (_textLimit == _limits.textBytes) {
        throw FormatError(prefix(_name) + "the tables of the workbook hold more than the " +
                          std::to_string(_textLimit) + " bytes of text the read is limited to (" +
                          table + " and the others together)");
    }
    throw FormatError(
        prefix(_name) + "the tables of the workbook hold more than " + std::to_string(_textLimit) +
        " bytes of text (" + table + " and the others together), far more than its " +
        std::to_string(_inputBytes) + " bytes describe: at most " + std::to_string(kTextPerByte) +
        " bytes of text per byte of the file, or " + std::to_string(kTextFloor) + ", are read");
}

void ReadBounds::_failInflated(const std::string& entry) const {
    if (_limits.inflatedBytes > 0 &&
        _inflatedLimit == static_cast<std::uint64_t>(_limits.inflatedBytes)) {
        throw FormatError(entry +
                          ": the entries read from the ZIP archive would hold more than the " +
                          std::to_string(_inflatedLimit) + " bytes in all the read is limited to");
    }
    throw FormatError(entry + ": the entries read from the ZIP archive would hold more than " +
                      std::to_string(_inflatedLimit) + " bytes in all, more than its " +
                      std::to_string(_archiveBytes) + " bytes can give");
}

// ---- The workbook's own bytes ----

namespace {

// Shared by all reads in the process. Relaxed order is enough, as no other data is published
// through it.
std::atomic<std::uint64_t> gMaxWorkbookBytes{ReadBounds::kMaxWorkbookBytes};

}  // namespace

std::uint64_t ReadBounds::maxWorkbookBytes(const ReadLimits& limits) {
    const std::uint64_t own = gMaxWorkbookBytes.load(std::memory_order_relaxed);
    return limits.fileBytes > 0 ? std::min(own, static_cast<std::uint64_t>(limits.fileBytes)) : own;
}

void ReadBounds::failWorkbookBytes(const std::string& name, std::uint64_t stated,
                                   const ReadLimits& limits) {
    const std::uint64_t bound = maxWorkbookBytes(limits);
    // Compares with the bound under default limits to tell whether the host's limit made the
    // difference.
    const bool host = bound < maxWorkbookBytes();
    throw FormatError(
        prefix(name) + "the workbook holds " +
        (stated > 0 ? std::to_string(stated) + " bytes, more than the " : "more than the ") +
        std::to_string(bound) +
        (host ? " bytes the read is limited to" : " bytes that can be read"));
}

// Swaps and remembers in one atomic step. Nested scopes must end in reverse order, since each puts
// back the value it found.
ScopedMaxWorkbookBytes::ScopedMaxWorkbookBytes(std::uint64_t most)
    : _before(gMaxWorkbookBytes.exchange(most, std::memory_order_relaxed)) {}

ScopedMaxWorkbookBytes::~ScopedMaxWorkbookBytes() {
    gMaxWorkbookBytes.store(_before, std::memory_order_relaxed);
}

}  // namespace quarn::detail
