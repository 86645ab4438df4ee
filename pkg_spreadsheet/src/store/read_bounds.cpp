#include "read_bounds.h"

#include <algorithm>
#include <limits>

#include "pkg_core.h"

namespace quarn::detail {

namespace {

constexpr std::int64_t kInt64Max = std::numeric_limits<std::int64_t>::max();

std::int64_t scaled(std::int64_t bytes, std::int64_t perByte) {
    return bytes > kInt64Max / perByte ? kInt64Max : bytes * perByte;
}

}  // namespace

ReadBounds::ReadBounds(std::string name, std::size_t inputBytes)
    : _name(std::move(name)),
      _inputBytes(static_cast<std::int64_t>(std::min<std::size_t>(inputBytes, kInt64Max / 2))),
      _cellLimit(std::min(kMaxCells, std::max(kCellsFloor, scaled(_inputBytes, kCellsPerByte)))),
      _textLimit(std::max(kTextFloor, scaled(_inputBytes, kTextPerByte))),
      _entryLimit(std::max(kEntriesFloor, scaled(_inputBytes, kEntriesPerByte))) {}

void ReadBounds::limitInflated(std::uint64_t archiveBytes, std::uint64_t maxRatio) {
    // What the entries may give together, at the ratio each may reach. The largest workbook that
    // can be read holds far less XML than the 8 GiB ceiling.
    const std::uint64_t ratio = std::max<std::uint64_t>(maxRatio, 1);
    constexpr std::uint64_t kRatioSlack = 4096;
    constexpr std::uint64_t kMaxTotalBytes = std::uint64_t{8} << 30;
    _archiveBytes = archiveBytes;
    const std::uint64_t honest = archiveBytes > (kMaxTotalBytes - kRatioSlack) / ratio
                                     ? kMaxTotalBytes
                                     : 2 * (archiveBytes * ratio + kRatioSlack);
    _inflatedLimit = std::min(kMaxTotalBytes, honest);
}

void ReadBounds::removeCells(std::int64_t count) {
    _cells -= std::min(count, _cells);
}

void ReadBounds::addText(std::int64_t size, std::int64_t count) {
    if (size <= 0 || count <= 0) return;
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
    if (_cellLimit == kMaxCells) {
        throw FormatError(prefix(_name) + "the workbook holds more than the " +
                          std::to_string(kMaxCells) +
                          " cells that can be read (all sheets together, empty cells before the "
                          "last filled ones included)");
    }
    throw FormatError(prefix(_name) + "the workbook holds more than " + std::to_string(_cellLimit) +
                      " cells (all sheets together, empty cells before the last filled ones "
                      "included), far more than its " +
                      std::to_string(_inputBytes) + " bytes describe: at most " +
                      std::to_string(kCellsPerByte) + " cells per byte of the file, or " +
                      std::to_string(kCellsFloor) + ", are read");
}

void ReadBounds::_failText() const {
    throw FormatError(prefix(_name) + "the cells of the workbook hold more than " +
                      std::to_string(_textLimit) + " bytes of text, far more than its " +
                      std::to_string(_inputBytes) + " bytes describe: at most " +
                      std::to_string(kTextPerByte) + " bytes of text per byte of the file, or " +
                      std::to_string(kTextFloor) + ", are read");
}

void ReadBounds::_failEntries(const char* table) const {
    throw FormatError(prefix(_name) + "the workbook declares more than " +
                      std::to_string(_entryLimit) + " entries in its tables (" + table +
                      " and the others together), far more than its " +
                      std::to_string(_inputBytes) + " bytes describe: at most " +
                      std::to_string(kEntriesPerByte) + " per byte of the file, or " +
                      std::to_string(kEntriesFloor) + ", are read");
}

void ReadBounds::_failTableText(const char* table) const {
    throw FormatError(
        prefix(_name) + "the tables of the workbook hold more than " + std::to_string(_textLimit) +
        " bytes of text (" + table + " and the others together), far more than its " +
        std::to_string(_inputBytes) + " bytes describe: at most " + std::to_string(kTextPerByte) +
        " bytes of text per byte of the file, or " + std::to_string(kTextFloor) + ", are read");
}

void ReadBounds::_failInflated(const std::string& entry) const {
    throw FormatError(entry + ": the entries read from the ZIP archive would hold more than " +
                      std::to_string(_inflatedLimit) + " bytes in all, more than its " +
                      std::to_string(_archiveBytes) + " bytes can give");
}

}  // namespace quarn::detail
