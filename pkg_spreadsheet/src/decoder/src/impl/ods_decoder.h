#pragma once

#include <cstdint>
#include <deque>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "../spreadsheet_decoder.h"

namespace pugi {
class xml_node;
}

namespace quarn {

namespace detail {
class RowJoin;
}

namespace xml {
class XmlReader;
}

class PartStream;

// Decodes an OpenDocument spreadsheet (.ods) from its "content.xml"; all work is done by the
// constructor.
//
// The content is streamed: a document tree of a large sheet would cost many times the part's
// size. A cell style defined after the first table (a late style) is noted as the pass meets it;
// the cells are read a second time, with every style known, only when a cell named that style
// before it was defined, and a pass on one thread then reads no more cells, only the rest of the
// styles. Files whose shape no forward pass decodes exactly (tables nested in tables, rows nested
// in rows, styles nested in styles) are decoded again from a document tree, up to
// kMaxTreeContent bytes of content; no known producer writes such files.
//
// With several threads, a large content is cut as it is inflated into pieces of rows that the
// threads read apart; their rows are joined in order as one thread would have built them. A
// content that does not cut cleanly (a cut that is not between two rows of a table, and any
// error at all) is read again on one thread, which decides the outcome and every message.
class OdsDecoder : public SpreadsheetDecoder {
  public:
    // `threads` and `sheets` as SpreadsheetDecoder::decodeBytes takes them. A content read for
    // some sheets only is read on one thread, which passes over the other tables unbuilt.
    explicit OdsDecoder(std::shared_ptr<ZipArchive> archive, ReadBounds* bounds = nullptr,
                        unsigned threads = 1, const SheetFilter* sheets = nullptr);

    // Held-back empty rows are counted up to just past this many: more could never be kept.
    static constexpr std::int64_t kMaxEntries = kMaxCells;
    // The largest content decoded from a document tree, which costs several times its size.
    static constexpr std::uint64_t kMaxTreeContent = std::uint64_t{32} << 20;

    // How many contents this process has read in pieces (not again on one thread), for tests.
    static std::size_t contentsReadInPieces();
    // How many times this decoder began to inflate its content, for tests: once per pass.
    std::size_t contentReads() const { return _contentReads; }

  private:
    // The names of the tables to read, when not all are.
    std::optional<std::unordered_set<std::string>> _wanted;
    bool _isWanted(const std::string& name) const { return !_wanted || _wanted->contains(name); }

    // The automatic styles with cell properties, by name.
    std::unordered_map<std::string, const CellStyle*> _cellStylesByName;

    // The table being filled and the row being built.
    SpreadsheetTable* _table = nullptr;
    std::string _tableName;
    struct PendingCell {
        std::int64_t repeat;
        const CellStyle* style;
    };
    // The row being built.
    struct OpenRow {
        // Valueless cells, appended only when a cell with a value follows.
        std::vector<PendingCell> pendingCells;
        // The first repeat count of the held cells that is no integer, raised if they are kept.
        std::string pendingCellError;
        // Whether a cell has a value (even one repeated zero times).
        bool hasValue = false;

        void begin(SpreadsheetTable& table);
        void addCell(SpreadsheetTable& table, CellValue&& value, const CellStyle* style,
                     std::int64_t repeat, const std::string& repeatError);
        // A cell of text, which the table copies: the text need not become a value of its own.
        void addText(SpreadsheetTable& table, std::string_view text, const CellStyle* style,
                     std::int64_t repeat, const std::string& repeatError);
        void addBoolean(SpreadsheetTable& table, bool value, const CellStyle* style,
                        std::int64_t repeat, const std::string& repeatError);
        // A cell without a value.
        void addEmpty(const CellStyle* style, std::int64_t repeat, const std::string& repeatError);

      private:
        // Adds a cell with a value, which `put(table, style index)` adds to the row.
        template <class Put>
        void _add(SpreadsheetTable& table, const Put& put, const CellStyle* style,
                  std::int64_t repeat, const std::string& repeatError);
        // Appends the held cells, before a cell with a value.
        void _addPending(SpreadsheetTable& table);
        // Raises the first repeat count that is no integer of the held cells or of this one.
        [[noreturn]] void _failRepeat(const std::string& repeatError) const;
    };
    OpenRow _row;
    // Empty rows of the current table, appended only when a row with a value follows.
    std::int64_t _pendingEmptyRows = 0;
    // The first repeat count of the held rows that is no integer, raised if they are kept.
    std::string _pendingRowError;

    // The style names that the cells of a pass gave, with the styles they stood for then; past
    // kMost names, any name counts as given.
    struct NamedStyles {
        static constexpr std::size_t kMost = 4096;
        std::unordered_map<std::string, const CellStyle*> styles;
        bool overflow = false;

        bool has(const std::string& name) const { return overflow || styles.contains(name); }
        void merge(const NamedStyles& other);
    };
    // A late cell style with cell properties, as a piece meets it.
    struct LateStyle {
        std::string name;
        std::optional<std::string> background;
    };
    // A name that late styles of a read in pieces define: the style its cells took, the last one
    // defined.
    struct Restyled {
        const CellStyle* before;
        const CellStyle* after;
    };

    // The names the cells of the current pass gave.
    NamedStyles _named;
    // A late style was met in the pass on one thread: an error after it, or the tree pass, have
    // the styles collected first, as a pass that stops at the first late style would.
    bool _lateSeen = false;
    // The late styles counted, and the bytes of their names.
    std::int64_t _lateCount = 0;
    std::int64_t _lateBytes = 0;
    // The late styles a read in pieces joined, applied when all rows are joined.
    std::unordered_map<std::string, Restyled> _lateStyles;
    // The read's counts where the first table begins: the styles before it and the content's
    // inflated bytes counted, no table yet.
    std::optional<ReadBounds::Mark> _atFirstTable;
    std::size_t _contentReads = 0;

    // How a streamed pass ended.
    enum class Pass {
        Done,
        // A late cell style redefines a style that cells before it named: once the pass has
        // collected the rest of the styles, the cells must be read again.
        LateStyles,
        // The document needs the document-tree pass.
        Tree,
    };

    // Where the rows a streamed pass reads go: the tables of the read (TableRows), or a segment
    // that a read on several threads joins to them later (Segment); see ods_rows.h and
    // ods_pieces.h.
    class TableRows;
    class Segment;
    // A streamed pass over a piece of the content rather than all of it (see Piece in
    // ods_pieces.h).
    struct Piece;

    void _parseContent();
    // Streams the document. With `stylesKnown`, the styles were collected by _collectStyles and
    // the style elements are passed over. The styles found are added to _cellStylesByName,
    // which the caller clears first.
    template <class Rows>
    Pass _parseStream(xml::XmlReader& reader, bool stylesKnown, Rows& rows, Piece* piece);
    // Reads a large content on several threads: false when it could not be read so, with the
    // bounds as they were, and the caller reads it again on one thread. With `stylesKnown`, as
    // _parseStream takes it, the content is read again; otherwise `kept` tells whether the late
    // styles leave the cells' styles as they are (_settleLateStyles).
    bool _readInPieces(bool stylesKnown, bool* kept = nullptr);
    // The tables whose ends a read in pieces joined, in order, finished once every piece is
    // read: their cells point into arenas that pieces still being read fill. Those that a table
    // of the same name replaced are kept apart until then, and only counted.
    struct Unfinished {
        std::vector<SpreadsheetTable*> tables;
        std::deque<SpreadsheetTable> replaced;
    };
    // Joins a segment to the tables of the read, where a read on one thread would have built
    // its rows, through `rows`, which makes room for `expected` more cells than the table being
    // built holds, about. The tables it ends are added to `ended`.
    void _join(Segment& segment, detail::RowJoin& rows, std::size_t expected, Unfinished& ended);
    // Streams the document for its cell styles only; false when a style is nested in a style.
    bool _collectStyles(xml::XmlReader& reader);
    // The style a cell naming `name` takes, noted in `named`.
    const CellStyle* _namedStyle(NamedStyles& named, const std::string& name) const;
    // A late style met by the pass on one thread (or before the first row of a read in pieces),
    // which cells after it take at once.
    void _putLateStyle(const std::string& name, std::optional<std::string_view> backgroundColor);
    // A late style of a piece, at its join.
    void _joinLateStyle(const LateStyle& style);
    // Once a read in pieces has joined its rows: applies the late styles it joined, and says
    // whether every cell took the style it names.
    bool _settleLateStyles();
    // Forgets the tables and counts of a pass that must read the cells again with every style
    // known; the styles and their counts stay.
    void _restyle();
    // Forgets all that the passes learnt about late styles.
    void _forgetLateStyles();
    void _parseTree(std::string& content);

    // Document-tree pass.
    void _parseStyles(const pugi::xml_node& document);
    void _parseTable(const pugi::xml_node& table, const std::string& name);
    void _parseRow(const pugi::xml_node& row);
    void _parseCell(const pugi::xml_node& cell);
    CellValue _readCell(const pugi::xml_node& cell) const;
    // `depth`: how deep the element lies inside its paragraph.
    std::string _readString(const pugi::xml_node& element, std::size_t depth = 0) const;

    // Table building shared by both passes. Trailing empty rows and trailing valueless cells
    // are held back, so that their repeat counts cost nothing.
    void _beginTable(const std::string& name);
    void _beginRow();
    // `repeatError`: empty, or the message for a repeat count that is no integer.
    void _addCell(CellValue&& value, const CellStyle* style, std::int64_t repeat,
                  const std::string& repeatError);
    void _endRow(std::int64_t repeat, const std::string& repeatError);
    void _endTable();

    const CellStyle* _getCellStyle(std::string_view name) const;
    void _putCellStyle(const std::string& name, bool hasCellProperties,
                       std::optional<std::string_view> backgroundColor);
    // The interned style of a cell style with cell properties and this background.
    const CellStyle* _internCellStyle(std::optional<std::string_view> backgroundColor);
};

}  // namespace quarn
