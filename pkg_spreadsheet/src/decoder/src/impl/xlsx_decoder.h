#pragma once

#include <tsl/ordered_map.h>

#include <cstdint>
#include <cstring>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "../spreadsheet_decoder.h"
#include "pkg_core.h"

namespace pugi {
class xml_document;
class xml_node;
struct xml_node_struct;
}  // namespace pugi

namespace quarn {

namespace xml {
class XmlReader;
}
class PartStream;

// Decodes an OOXML workbook (.xlsx, .xlsm); all work is done by the constructor.
// The small parts (relationships, workbook, styles) are read as document trees, bounded in bytes
// and in markup before they are parsed; worksheets and shared strings, which can be large, are
// streamed. Every entry of the tables they declare is counted against the read's bounds.
class XlsxDecoder : public SpreadsheetDecoder {
  public:
    // `threads` as SpreadsheetDecoder::decodeBytes takes it.
    // `sheets` as SpreadsheetDecoder::decodeBytes takes it: with an empty filter, only the
    // workbook's tables (relationships, styles, shared strings) are read.
    explicit XlsxDecoder(std::shared_ptr<ZipArchive> archive, ReadBounds* bounds = nullptr,
                         unsigned threads = 1, const SheetFilter* sheets = nullptr);
    ~XlsxDecoder() override;

    // How a cell format presents a number, decided once per cell format from its number format.
    enum class NumberKind { Number, OneDecimal, Text, DateTime, Time, ElapsedTime };

    // The lookup tables built while decoding, read-only.
    const tsl::ordered_map<std::string, std::string>& worksheetTargets() const {
        return _worksheetTargets;
    }
    const std::optional<std::string>& stylesTarget() const { return _stylesTarget; }
    const std::optional<std::string>& sharedStringsTarget() const { return _sharedStringsTarget; }
    // Every shared string; after a read of chosen sheets (a filter that names sheets), only
    // those up to the highest index the cells of the sheets read use.
    const std::vector<std::string_view>& sharedStrings() const { return _sharedStrings; }
    bool date1904() const { return _date1904; }
    // The most bytes a token of a streamed part may hold in this read.
    std::size_t maxToken() const { return _maxToken(); }
    const std::vector<std::int64_t>& xfNumberFormatIds() const { return _xfNumberFormatIds; }
    const tsl::ordered_map<std::int64_t, std::string>& customNumberFormats() const {
        return _customNumberFormats;
    }
    const std::vector<std::string>& indexedColors() const { return _indexedColors; }
    const std::vector<std::string>& fillBackgrounds() const { return _fillBackgrounds; }
    const std::vector<const CellStyle*>& cellStyles() const { return _cellStyles; }

    // How many worksheets, and how many shared strings parts, this process has read in pieces,
    // for tests.
    static std::size_t sheetsReadInPieces();
    static std::size_t sharedStringPartsReadInPieces();

    // The default indexed-colour palette, 64 entries.
    static const std::vector<std::string>& defaultPalette();

    // Texts of a serial date-time number: days since 1899-12-30 (since 1904-01-01 in a workbook
    // of the 1904 date system), fraction for the time of day. Calendar arithmetic without any time
    // zone; the product is rounded to whole milliseconds.
    static std::string dateTimeText(const text::Number& number, bool date1904 = false);
    // The column (from 1) of a cell reference such as "B12", or -1 when it is none.
    static std::int64_t referenceColumn(std::string_view r);
    static std::string timeText(const text::Number& number);
    static std::string elapsedTimeText(const text::Number& number);

    // Undoes the escapes of characters that XML cannot hold: "_xHHHH_" is one UTF-16 code unit.
    static std::string decodeEscapes(std::string_view s);

    // A sheet element of the workbook (in its document tree), with its relationship id when it
    // has one.
    struct SheetNode {
        pugi::xml_node_struct* node;
        std::optional<std::string> relationshipId;
    };

    // The workbook's sheets as its workbook part and its relationships list them, read without
    // any other part: for each sheet its name (as written), its `state` attribute, the type of
    // its relationship and the part it names (both empty when the workbook gives none), and the
    // workbook's date system. The relationships and sheets are counted against `bounds` as a
    // decoding counts them.
    struct ListedSheet {
        std::string name;
        std::string state;
        std::string type;
        std::string part;
    };
    struct Listing {
        std::vector<ListedSheet> sheets;
        bool date1904 = false;
    };
    static Listing listSheets(const ZipArchive& archive, ReadBounds& bounds);
    // The relationship types of a worksheet and of a chart sheet.
    static const std::string& worksheetType();
    static const std::string& chartsheetType();

    struct OpenRun {
        int depth;
        std::size_t index;
    };
    // Reads the runs of `t` elements; each thread that reads has its own.
    class RunReader {
      public:
        void read(xml::XmlReader& reader, std::string& out);

      private:
        // The runs of a `t` element and those nested in it, and the ones still open.
        std::vector<std::string> _runs;
        std::vector<OpenRun> _openRuns;
    };

  private:
    tsl::ordered_map<std::string, std::string> _worksheetTargets;
    std::optional<std::string> _stylesTarget;
    std::optional<std::string> _sharedStringsTarget;
    // The shared strings, each stored once in an arena that the sheets using them keep.
    std::shared_ptr<TextArena> _sharedStringArena = std::make_shared<TextArena>();
    std::vector<std::string_view> _sharedStrings;
    std::vector<std::int64_t> _xfNumberFormatIds;
    tsl::ordered_map<std::int64_t, std::string> _customNumberFormats;
    std::vector<std::string> _indexedColors;
    std::vector<std::string> _fillBackgrounds;
    std::vector<const CellStyle*> _cellStyles;

    // The styles part, parsed once for the five style steps (null when there is none).
    std::unique_ptr<pugi::xml_document> _styles;
    std::string _stylesPart;
    // NumberKind of each cell format, by cell-format index.
    std::vector<NumberKind> _xfKinds;
    // Whether the workbook counts its dates in the 1904 system (workbookPr date1904).
    bool _date1904 = false;

    // The part being read, for error messages about the shared strings.
    std::string_view _part;
    // Reads `si` elements; each thread that reads has its own.
    class StringReader {
      public:
        // Reads an `si` element to its end; its text, and those of `si` elements inside it,
        // are then texts(), in order.
        void read(xml::XmlReader& reader);
        const std::vector<std::string>& texts() const { return _texts; }

      private:
        RunReader _runReader;
        // The shared strings still open (depth, index into _texts), the texts of one `si`
        // element and of those nested in it, and the text of a run inside nested ones.
        std::vector<OpenRun> _open;
        std::vector<std::string> _texts;
        std::string _nested;
    };
    StringReader _stringReader;
    struct StringPiece;
    // The shared strings not read yet, when only chosen sheets are read: they are read as far
    // as the cells of those sheets need them. Null when every string is read.
    class LaterStrings;
    std::unique_ptr<LaterStrings> _laterStrings;

    // Reads the rows of a worksheet into a table; see xlsx_row_reader.h.
    class RowReader;
    struct Chunk;

    void _parseRelations();
    void _loadStyles();
    void _parseFormattingIndexes();
    void _parseNumberFormatting();
    void _parseColors();
    void _parsePatternFills();
    void _parseCellStyleDefinitions();
    std::int64_t _getColorIndex(const pugi::xml_node& xf) const;
    std::int64_t _getFontIndex(const pugi::xml_node& xf) const;
    void _initNumberKinds();

    std::size_t _maxToken() const;
    // With `later`, the part is opened and its strings are left for _hasSharedString to read.
    // `count`: whether opening the part counts its bytes, or they were counted before.
    void _parseSharedStrings(bool later = false, ZipArchive::Count count = ZipArchive::Count::once);
    // Whether the shared string `index` exists, reading the strings up to it when they are read
    // later; past the last, every string is read.
    bool _hasSharedString(std::int64_t index) const {
        return index >= 0 && (static_cast<std::uint64_t>(index) < _sharedStrings.size() ||
                              _readSharedStringsUpTo(static_cast<std::uint64_t>(index)));
    }
    bool _readSharedStringsUpTo(std::uint64_t index) const;
    // Reads the shared strings still to read, before the cells are read on several threads.
    void _readAllSharedStrings();
    // Reads the shared strings and the sheets.
    void _parseStringsAndContent();
    // Reads the shared strings on several threads; false, with the bounds as they were, when
    // they could not be read so, and the caller reads the part again on one thread.
    bool _readSharedStringsInPieces(PartStream& source, const std::string& part);
    // Reads the elements of a shared strings part, calling `add` with the texts of each `si`;
    // with `reserve`, the strings' room is reserved for the count the part states.
    template <class Add>
    void _readStrings(xml::XmlReader& reader, StringReader& strings, bool reserve,
                      std::uint64_t partSize, Add&& add);
    // Reads on until the texts of one `si` were given to `add`; false at the part's end.
    template <class Add>
    bool _readNextStrings(xml::XmlReader& reader, StringReader& strings, bool reserve,
                          std::uint64_t partSize, Add&& add);
    // Counts and keeps the texts of one `si`.
    void _addSharedStrings(const std::vector<std::string>& texts);
    void _parseContent();
    // `counted`: the sheet's part was opened and counted already, by a look ahead.
    void _parseTable(const SheetNode& sheet, ZipArchive::Count counted = ZipArchive::Count::once);
    // Reads the sheets' worksheets side by side on the read's threads, each into a table of its
    // own, and keeps them in order; each is counted against the bounds where the reading on one
    // thread would have counted it.
    void _parseTablesSideBySide(const std::vector<SheetNode>& sheets);
    // The name and the worksheet part of a sheet, or false when the workbook does not give them
    // as _parseTable needs them.
    bool _getSheetPart(const SheetNode& sheet, std::string& name, std::string& part) const;
    // Reads the worksheet `part` on several threads into `table`; false, with the bounds as they
    // were, when it could not be read so, and the caller reads it again on one thread.
    bool _readWorksheetInPieces(PartStream& source, const std::string& part,
                                SpreadsheetTable& table);
};

}  // namespace quarn
