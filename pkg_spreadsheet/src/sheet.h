#pragma once

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "vo/index.h"
#include "vo/style.h"

namespace quarn {

using Row = std::vector<std::string>;
using StyleRow = std::vector<Style>;

// One sheet: rows of text cells with a parallel grid of styles, always kept in normal form
// (rows of equal length, trailing empty columns and rows dropped, index up to date).
class Sheet {
  public:
    using Indexer = std::function<OrderedIndexMap(const Sheet&)>;
    using RowPredicate = std::function<bool(const Row&)>;

    std::vector<Row> data;
    std::vector<StyleRow> style;
    Index index;
    const Indexer rowIndexer;
    const Indexer columnIndexer;

    // Takes the lists over and normalises them, converting line breaks and tabs in cells to
    // markers and trimming every cell.
    explicit Sheet(std::vector<Row> data = {}, std::vector<StyleRow> style = {});

    // The one shared empty sheet of the process.
    static const std::shared_ptr<Sheet>& zero();

    int64_t getColumnCount() const;
    // Offers every row but the first, last to second, and removes those the predicate accepts;
    // then normalises again (without conversion).
    void doRemoveRowsWhere(const RowPredicate& predicate);
    // The tab-separated text: cells joined by "\t", each row ended by "\n".
    std::string toString() const;
    // Appends the tab-separated text to `out`.
    void appendText(std::string& out) const;

    // Exposed for tests of the cell rule.
    static std::string _doConvertSpecialCharactersOnCell(std::string_view cell);

  private:
    void _doUpdate(bool convertSpecialCharacters = false);
    std::size_t _getMaximumRowLength() const;
    void _doAdjustRowsToLength(std::size_t length);
    void _doConvertSpecialCharacters();
    std::size_t _getEmptyLastColumns() const;
    void _doRemoveLastColumns(std::size_t n);
    std::size_t _getEmptyLastRows() const;
    void _doRemoveLastRows(std::size_t m);
    void _doUpdateIndex();
    static OrderedIndexMap _defaultRowIndexer(const Sheet& sheet);
    static OrderedIndexMap _defaultColumnIndexer(const Sheet& sheet);
};

}  // namespace quarn
