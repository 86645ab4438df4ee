#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <string>

#include "../read_limits.h"

namespace quarn::detail {

// What one read of a workbook may hold, counted over all its sheets together. A few hundred bytes
// of a workbook can ask for billions of cells (a far-off cell, repeats, several sheets naming one
// part) or for gigabytes of text (one long text used by many cells). The read ends with a clear
// error naming the workbook as soon as it would pass a bound, before the memory is taken.
//
// Cells are counted as the sheets store them: the cells up to each row's last filled one, and a
// place for each row (which takes about a cell's memory), repeats included. The sheets' cells as
// they read, padding and repeats included, are counted apart as the sheets are finished: they
// take no memory, but writing them takes time. Text is counted as the sheets read: a text that
// many cells share is stored once but counts for every cell, since writing the sheet produces it
// that often.
class ReadBounds {
  public:
    // The most cells a workbook may store, whatever its size.
    static constexpr std::int64_t kMaxCells = 50'000'000;
    // Beyond this floor a workbook may store at most kCellsPerByte cells per byte of its file.
    static constexpr std::int64_t kCellsFloor = 16'000'000;
    static constexpr std::int64_t kCellsPerByte = 2;
    // The most cells the sheets of a workbook may read as, padding included: a gigabyte of
    // tab-separated text even where every cell is empty.
    static constexpr std::int64_t kMaxSheetCells = std::int64_t{1} << 30;
    // The text of all cells together: at most this floor, or kTextPerByte bytes per byte of the
    // file when that is more. Deflate cannot expand more than about 1032 to 1, so a file whose
    // cells hold more has repeated its texts.
    static constexpr std::int64_t kTextFloor = std::int64_t{256} << 20;
    static constexpr std::int64_t kTextPerByte = 64;

    // The entries of the tables a workbook declares beside its cells (shared strings, number
    // formats, cell formats, fonts, fills, colours, relationships, styles, sheets, ZIP entries),
    // all tables together: at most this floor, or kEntriesPerByte per byte of the file when that
    // is more. Each entry costs the reader a small fixed amount, so their number is what bounds
    // the memory of the tables; real workbooks declare far fewer than one per byte.
    static constexpr std::int64_t kEntriesFloor = 2'000'000;
    static constexpr std::int64_t kEntriesPerByte = 1;
    // The texts of those entries (shared strings, style names, format codes, targets) together:
    // the same bound as the text of the cells, counted apart from it.
    //
    // `name` is the workbook's name for messages; `inputBytes` the size of its file; `limits`
    // what the host tightens.
    ReadBounds(std::string name, std::size_t inputBytes, const ReadLimits& limits = {});

    // Counts cells that a sheet being read now stores.
    void addCells(std::int64_t count) {
        if (count < 0 || count > _cellLimit - _cells) _failCells();
        _cells += count;
        if (_cells > _peakCells) _peakCells = _cells;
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
    // Counts the cells of a finished sheet as it reads, padding and repeats included.
    void addSheetCells(std::int64_t count) {
        if (count < 0 || count > _sheetCellLimit - _sheetCells) _failSheetCells();
        _sheetCells += count;
    }

    // Counts `count` entries of the table `table` (a name a person reads, such as "shared
    // strings" or "cell formats") holding `textBytes` bytes of text in all.
    void addEntries(const char* table, std::int64_t count, std::int64_t textBytes = 0) {
        if (count < 0 || count > _entryLimit - _entries) _failEntries(table);
        _entries += count;
        if (textBytes < 0 || textBytes > _textLimit - _tableText) _failTableText(table);
        _tableText += textBytes;
    }

    // The bytes inflated from the workbook's ZIP archive, all entries together. Entries may
    // share their compressed data, so a small archive can name one large entry many times over
    // (a workbook whose sheets all name one worksheet); what DEFLATE can give from the whole
    // archive, twice over (a content read again once its late styles are known), is all that an
    // honest archive hands out. Set once the archive of `archiveBytes` is opened, whose entries
    // may each inflate to at most `maxRatio` times their compressed size.
    void limitInflated(std::uint64_t archiveBytes, std::uint64_t maxRatio);
    // Counts the inflated `size` bytes of the entry `entry`, read once more.
    void addInflated(const std::string& entry, std::uint64_t size) {
        if (size > _inflatedLimit - std::min(_inflatedLimit, _inflated)) _failInflated(entry);
        _inflated += size;
    }

    // ---- The workbook's own bytes ----
    // The most bytes a workbook may have: a file that states more is refused before it is read,
    // and a device, a pipe or standard input, which state no size, is read in steps and refused
    // as soon as it has given more. The bound is far above any workbook the other bounds let
    // through (50,000,000 cells) and it is the most text that one cell can hold, so it only stops
    // what would never end or not fit.
    static constexpr std::uint64_t kMaxWorkbookBytes = std::uint64_t{4} << 30;
    // The bound in force: kMaxWorkbookBytes unless a test put a smaller one in force, or the
    // host's `limits` a smaller one still.
    static std::uint64_t maxWorkbookBytes(const ReadLimits& limits = {});
    // Throws the bound's error for the workbook `name` whose file states `stated` bytes, or 0
    // for one that states no size.
    [[noreturn]] static void failWorkbookBytes(const std::string& name, std::uint64_t stated,
                                               const ReadLimits& limits = {});

    // What has been counted so far, to go back to when a read starts over: a part read again
    // after a rewind counts once.
    struct Mark {
        std::int64_t cells;
        std::int64_t text;
        std::int64_t entries;
        std::int64_t tableText;
        std::uint64_t inflated;
        std::int64_t sheetCells;
    };
    Mark mark() const { return {_cells, _text, _entries, _tableText, _inflated, _sheetCells}; }
    void rewind(Mark mark) {
        _cells = mark.cells;
        _text = mark.text;
        _entries = mark.entries;
        _tableText = mark.tableText;
        _inflated = mark.inflated;
        _sheetCells = mark.sheetCells;
    }

    std::int64_t cells() const { return _cells; }
    // The most cells counted at any one time.
    std::int64_t peakCells() const { return _peakCells; }
    std::int64_t textBytes() const { return _text; }
    std::int64_t sheetCells() const { return _sheetCells; }
    std::int64_t sheetCellLimit() const { return _sheetCellLimit; }
    std::int64_t cellLimit() const { return _cellLimit; }
    std::int64_t textLimit() const { return _textLimit; }
    std::int64_t entries() const { return _entries; }
    std::int64_t entryLimit() const { return _entryLimit; }
    std::int64_t tableTextBytes() const { return _tableText; }
    const std::string& name() const { return _name; }
    // What the host tightened.
    const ReadLimits& limits() const { return _limits; }

  private:
    [[noreturn]] void _failCells() const;
    [[noreturn]] void _failText() const;
    [[noreturn]] void _failSheetCells() const;
    [[noreturn]] void _failEntries(const char* table) const;
    [[noreturn]] void _failTableText(const char* table) const;
    [[noreturn]] void _failInflated(const std::string& entry) const;

    std::string _name;
    std::int64_t _inputBytes;
    ReadLimits _limits;
    std::int64_t _cellLimit;
    std::int64_t _textLimit;
    std::int64_t _sheetCellLimit;
    std::int64_t _sheetCells = 0;
    std::int64_t _cells = 0;
    std::int64_t _peakCells = 0;
    std::int64_t _text = 0;
    std::int64_t _entryLimit;
    std::int64_t _entries = 0;
    std::int64_t _tableText = 0;
    std::uint64_t _archiveBytes = 0;
    std::uint64_t _inflatedLimit = UINT64_MAX;
    std::uint64_t _inflated = 0;
};

// Puts `most` in force as the bound on a workbook's bytes while it lives, then the bound in force
// before. For tests, which cannot give gigabytes.
class ScopedMaxWorkbookBytes {
  public:
    explicit ScopedMaxWorkbookBytes(std::uint64_t most);
    ~ScopedMaxWorkbookBytes();
    ScopedMaxWorkbookBytes(const ScopedMaxWorkbookBytes&) = delete;
    ScopedMaxWorkbookBytes& operator=(const ScopedMaxWorkbookBytes&) = delete;

  private:
    std::uint64_t _before;
};

}  // namespace quarn::detail
