#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <iterator>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "store/sheet_store.h"
#include "vo/index.h"
#include "vo/style.h"

namespace quarn {

class Sheet;

namespace detail {
struct SheetTesting;
// The cells of a sheet, for the library's own writing of its text.
const SheetStore& storeOf(const Sheet& sheet);
}  // namespace detail

// A row as a list, for building a sheet from lists and for taking one apart.
using Row = std::vector<std::string>;
using StyleRow = std::vector<Style>;

// One row of a sheet: its cells as texts, valid while the sheet is not changed. A row stores its
// first cells only, up to its last filled one; the cells beyond read as empty, of the default
// style.
class RowView {
  public:
    class iterator {
      public:
        using iterator_category = std::random_access_iterator_tag;
        using value_type = std::string_view;
        using difference_type = std::ptrdiff_t;
        using pointer = void;
        using reference = std::string_view;

        iterator() = default;
        iterator(const CellRef* cells, std::size_t stored, std::size_t column)
            : _cells(cells), _stored(stored), _column(column) {}
        std::string_view operator*() const { return _text(_column); }
        std::string_view operator[](difference_type n) const {
            return _text(_column + static_cast<std::size_t>(n));
        }
        iterator& operator++() { return ++_column, *this; }
        iterator operator++(int) { return {_cells, _stored, _column++}; }
        iterator& operator--() { return --_column, *this; }
        iterator operator--(int) { return {_cells, _stored, _column--}; }
        iterator& operator+=(difference_type n) {
            return _column += static_cast<std::size_t>(n), *this;
        }
        iterator& operator-=(difference_type n) {
            return _column -= static_cast<std::size_t>(n), *this;
        }
        friend iterator operator+(iterator it, difference_type n) { return it += n; }
        friend iterator operator+(difference_type n, iterator it) { return it += n; }
        friend iterator operator-(iterator it, difference_type n) { return it -= n; }
        friend difference_type operator-(iterator a, iterator b) {
            return static_cast<difference_type>(a._column) -
                   static_cast<difference_type>(b._column);
        }
        friend bool operator==(iterator a, iterator b) { return a._column == b._column; }
        friend auto operator<=>(iterator a, iterator b) { return a._column <=> b._column; }

      private:
        std::string_view _text(std::size_t column) const {
            return column < _stored ? _cells[column].text() : std::string_view();
        }

        const CellRef* _cells = nullptr;
        std::size_t _stored = 0;
        std::size_t _column = 0;
    };

    // `stored` of the `size` cells are at `cells`, their palette indices in `styles`.
    RowView(const CellRef* cells, StyleIndices styles, std::size_t stored, std::size_t size,
            const Style* palette)
        : _cells(cells), _styles(styles), _stored(stored), _size(size), _palette(palette) {}

    std::size_t size() const { return _size; }
    bool empty() const { return _size == 0; }
    std::string_view operator[](std::size_t column) const { return _cell(column).text(); }
    std::string_view front() const { return _cell(0).text(); }
    std::string_view back() const { return _cell(_size - 1).text(); }
    const Style& style(std::size_t column) const {
        return _palette[column < _stored ? _styles[column] : 0];
    }
    iterator begin() const { return {_cells, _stored, 0}; }
    iterator end() const { return {_cells, _stored, _size}; }
    // The row as a list of owned texts.
    Row toRow() const { return Row(begin(), end()); }

  private:
    CellRef _cell(std::size_t column) const {
        return column < _stored ? _cells[column] : kPaddingCell;
    }

    const CellRef* _cells;
    StyleIndices _styles;
    std::size_t _stored;
    std::size_t _size;
    const Style* _palette;
};

// One sheet: rows of text cells, each with a style, always kept in normal form (rows of equal
// length, trailing empty columns and rows dropped); its index always describes the current rows.
//
// The cells live in one flat array of 8-byte references into a few large text arenas (their
// styles beside them, a byte or two each where the sheet has styles at all); a text that many
// cells hold (a shared string, a repeated cell) is stored once, a row that a file repeats is
// stored once, and the empty cells that fill a row to the sheet's width are not stored at all.
// To its users a sheet reads as rows of texts:
//
//     for (const RowView row : sheet.rows()) {
//         for (std::string_view cell : row) ...
//     }
class Sheet {
  public:
    using Indexer = std::function<OrderedIndexMap(const Sheet&)>;
    using RowPredicate = std::function<bool(const RowView&)>;

    class RowRange {
      public:
        class iterator {
          public:
            using iterator_category = std::forward_iterator_tag;
            using value_type = RowView;
            using difference_type = std::ptrdiff_t;
            using pointer = void;
            using reference = RowView;

            iterator() = default;
            iterator(const Sheet* sheet, std::size_t row) : _sheet(sheet), _row(row) {}
            RowView operator*() const { return _sheet->row(_row); }
            iterator& operator++() { return ++_row, *this; }
            iterator operator++(int) { return iterator(_sheet, _row++); }
            friend bool operator==(iterator a, iterator b) { return a._row == b._row; }

          private:
            const Sheet* _sheet = nullptr;
            std::size_t _row = 0;
        };
        explicit RowRange(const Sheet* sheet) : _sheet(sheet) {}
        iterator begin() const { return iterator(_sheet, 0); }
        iterator end() const { return iterator(_sheet, _sheet->getRowCount()); }
        std::size_t size() const { return _sheet->getRowCount(); }

      private:
        const Sheet* _sheet;
    };

    const Indexer rowIndexer;
    const Indexer columnIndexer;

    // Builds the sheet from lists of rows and of styles (a missing style is the default one) and
    // normalises it, converting line breaks and tabs in cells to markers and trimming every cell.
    explicit Sheet(const std::vector<Row>& data = {}, const std::vector<StyleRow>& style = {});
    // Takes a store over, as a read path delivers it, and normalises it the same way, on up to
    // `threads` threads (0: one per core); the result is the same at every count.
    explicit Sheet(SheetStore store, unsigned threads = 1);
    // A copy shares the texts, which no sheet ever changes in place.
    Sheet(const Sheet& other) = default;
    Sheet& operator=(const Sheet&) = delete;

    // The one shared empty sheet of the process.
    static const std::shared_ptr<Sheet>& zero();

    std::size_t getRowCount() const { return _store.rows(); }
    int64_t getColumnCount() const;
    std::string_view cell(std::size_t row, std::size_t column) const {
        return _store.cell(row, column).text();
    }
    const Style& getStyle(std::size_t row, std::size_t column) const {
        return _store.style(row, column);
    }
    RowView row(std::size_t row) const {
        return RowView(_store.rowCells(row), _store.rowStyles(row), _store.rowSize(row),
                       _store.columns(), _store.palette());
    }
    RowRange rows() const { return RowRange(this); }
    // The cells and the styles as lists, copied out.
    std::vector<Row> toRows() const;
    std::vector<StyleRow> toStyleRows() const;

    // The lookup maps of the current rows. They are built when first asked for after the sheet
    // was made or changed, so that a sheet nobody looks keys up in never pays for them; threads
    // reading one sheet may ask at the same time. Valid while the sheet is not changed.
    const Index& index() const;

    // Offers every row but the first, last to second, and removes those the predicate accepts;
    // then normalises again (without conversion).
    void doRemoveRowsWhere(const RowPredicate& predicate);
    // The tab-separated text: cells joined by "\t", each row ended by "\n". A large sheet's text
    // is made on up to `threads` threads (0: one per core); the text is the same at every count.
    std::string toString(unsigned threads = 1) const;
    // Appends the tab-separated text to `out`, on up to `threads` threads.
    void appendText(std::string& out, unsigned threads = 1) const;

    // The memory the sheet takes for its cells (beyond the texts) and for its texts.
    std::size_t cellBytes() const { return _store.cellBytes(); }
    std::size_t textBytes() const { return _store.textBytes(); }

  private:
    // Tests of the cell rule reach it through detail::SheetTesting.
    friend struct detail::SheetTesting;
    friend const SheetStore& detail::storeOf(const Sheet& sheet);

    SheetStore _store;

    // The index once built; a copy of a sheet builds its own when asked. One pointer per sheet,
    // since a workbook can hold many thousands of small sheets; they are built under one lock.
    struct IndexCache {
        IndexCache() = default;
        IndexCache(const IndexCache&) {}
        IndexCache& operator=(const IndexCache&) = delete;
        ~IndexCache() { delete index.load(std::memory_order_relaxed); }
        std::atomic<const Index*> index{nullptr};
        // Taken while the index is built, so that it is built once; each sheet has its own, so
        // that sheets of different workbooks never wait for each other.
        std::mutex building;
    };
    mutable IndexCache _indexCache;

    static std::string _doConvertSpecialCharactersOnCell(std::string_view cell);

    void _doUpdate(bool convertSpecialCharacters = false, unsigned threads = 1);
    void _doConvertSpecialCharacters(unsigned threads);
    std::size_t _getEmptyLastColumns(unsigned threads = 1) const;
    void _doRemoveLastColumns(std::size_t n);
    std::size_t _getEmptyLastRows() const;
    void _doRemoveLastRows(std::size_t m);
    // Forgets the index, which the next call of index() builds for the current rows.
    void _doUpdateIndex();
    static OrderedIndexMap _defaultRowIndexer(const Sheet& sheet);
    static OrderedIndexMap _defaultColumnIndexer(const Sheet& sheet);
};

}  // namespace quarn
