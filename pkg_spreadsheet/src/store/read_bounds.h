#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

namespace quarn::detail {

// What one read of a workbook may hold, counted over all its sheets together. A few hundred bytes
// of a workbook can ask for billions of cells (a far-off cell, repeats, several sheets naming one
// part) or for gigabytes of text (one long text used by many cells). The read ends with a clear
// error naming the workbook as soon as it would pass a bound, before the memory is taken.
//
// Cells are counted as the sheets hold them, padding included. Text is counted as the sheets read:
// a text that many cells share is stored once but counts for every cell, since writing the sheet
// produces it that often.
class ReadBounds {
  public:
    // The most cells a workbook may hold, whatever its size.
    static constexpr std::int64_t kMaxCells = 50'000'000;
    // Beyond this floor a workbook may hold at most kCellsPerByte cells per byte of its file.
    static constexpr std::int64_t kCellsFloor = 4'000'000;
    static constexpr std::int64_t kCellsPerByte = 256;
    // The text of all cells together: at most this floor, or kTextPerByte bytes per byte of the
    // file when that is more. Deflate cannot expand more than about 1032 to 1, so a file whose
    // cells hold more has repeated its texts.
    static constexpr std::int64_t kTextFloor = std::int64_t{256} << 20;
    static constexpr std::int64_t kTextPerByte = 64;

    // `name` is the workbook's name for messages; `inputBytes` the size of its file.
    ReadBounds(std::string name, std::size_t inputBytes);

    // Counts cells that a sheet being read now holds, gaps and padding included.
    void addCells(std::int64_t count) {
        if (count < 0 || count > _cellLimit - _cells) _failCells();
        _cells += count;
    }
    // Counts cells taken away again (a row that turned out empty, cells cut off).
    void removeCells(std::int64_t count);
    // Counts one cell of `size` text bytes.
    void addText(std::int64_t size) {
        if (size > _textLimit - _text) _failText();
        _text += size;
    }
    // Counts `count` cells of `size` text bytes each.
    void addText(std::int64_t size, std::int64_t count);

    // What has been counted so far, to go back to when a read starts over.
    struct Mark {
        std::int64_t cells;
        std::int64_t text;
    };
    Mark mark() const { return {_cells, _text}; }
    void rewind(Mark mark) {
        _cells = mark.cells;
        _text = mark.text;
    }

    std::int64_t cells() const { return _cells; }
    std::int64_t textBytes() const { return _text; }
    std::int64_t cellLimit() const { return _cellLimit; }
    std::int64_t textLimit() const { return _textLimit; }
    const std::string& name() const { return _name; }

  private:
    [[noreturn]] void _failCells() const;
    [[noreturn]] void _failText() const;

    std::string _name;
    std::int64_t _inputBytes;
    std::int64_t _cellLimit;
    std::int64_t _textLimit;
    std::int64_t _cells = 0;
    std::int64_t _text = 0;
};

}  // namespace quarn::detail
