/*
 * Turns an OOXML archive into a list of sheets and, on request, into rows of typed cells. The
 * XlsxSource constructor fills _sheets and _parts, which share one index; walkRows runs _walk,
 * which loads the tables once, opens the part at that index and lets a new Walker pull tokens from
 * it. The Walker gathers a row's cells and texts in reused buffers, joins them when the row ends,
 * and passes them to the callback through _hand. Library errors of the reading leave with the
 * workbook's name in front; errors of the callback leave unchanged.
 */
#include <algorithm>
#include <cstdint>
#include <exception>
#include <limits>
#include <memory>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

#include "../decoder/src/archive/archive_bytes.h"
#include "../decoder/src/archive/part_stream.h"
#include "../decoder/src/impl/xlsx_decoder.h"
#include "../decoder/src/impl/xlsx_row_reader.h"
#include "../decoder/src/impl/xlsx_shared_strings.h"
#include "../decoder/src/xml/xml_reader.h"
#include "../store/read_bounds.h"
#include "formula_shift.h"
#include "number_format.h"
#include "pkg_core.h"
#include "source_support.h"
#include "workbook_source.h"

// The lossless reading of an OOXML workbook (.xlsx, .xlsm). The sheets are listed from the
// workbook part and its relationships alone. The first walk reads the workbook's tables (styles
// and shared strings) through the decoder of the normal form, which keeps them for the walks
// after it; each walk streams its worksheet part through the same XML reader as the normal form
// and hands over one row at a time.
//
// Formulas: a cell's `f` text as written. A cell that shares a formula (t="shared" and the si of
// a cell above or beside it that holds the text) gives that text with its relative references
// moved by the distance between the two cells, as a spreadsheet program shows it.

namespace quarn::detail {

namespace {

using xml::XmlReader;
using Token = XmlReader::Token;

// A failure of the caller's row callback, carried past the reading's own handlers untouched.
struct CallbackFailed {};

// The value of a cell of type "d": an ISO 8601 date or date-time ("2022-09-13",
// "2022-09-13T07:12:00.250Z"), or a time of day alone ("07:12:00", "T07:12:00.5"). False for any
// other text, which is then read as any other cell's value is.
bool readDateCell(std::string_view s, Value& value) {
    if (readIsoDate(s, value)) return true;
    if (!s.empty() && s[0] == 'T') s.remove_prefix(1);
    // Checks the bounds itself, so it may be asked about any position; `two` does not, and is used
    // after the shape test below has passed.
    const auto digits = [&](std::size_t at) {
        return at + 1 < s.size() && s[at] >= '0' && s[at] <= '9' && s[at + 1] >= '0' &&
               s[at + 1] <= '9';
    };
    const auto two = [&](std::size_t at) { return (s[at] - '0') * 10 + (s[at + 1] - '0'); };
    if (s.size() < 8 || !digits(0) || s[2] != ':' || !digits(3) || s[5] != ':' || !digits(6)) {
        return false;
    }
    const int hours = two(0), minutes = two(3), seconds = two(6);
    // "24:00:00" and a leap second such as "23:59:60" are refused here and go on to be read as a
    // number.
    if (hours > 23 || minutes > 59 || seconds > 59) return false;
    std::int64_t ms = 0;
    std::size_t i = 8;
    if (i < s.size() && s[i] == '.') {
        ++i;
        if (i == s.size()) return false;
        // Each digit weighs a tenth of the one before: ".25" gives 2 * 100 + 5 * 10 = 250 ms. From
        // the fourth digit on the scale is 0, so finer fractions are cut off, not rounded.
        std::int64_t scale = 100;
        for (; i < s.size() && s[i] >= '0' && s[i] <= '9'; ++i, scale /= 10) {
            ms += (s[i] - '0') * scale;
        }
    }
    // Anything left over, such as a zone after a bare time, refuses the whole text. The value is
    // written only after this last check.
    if (i != s.size()) return false;
    value.kind = ValueKind::Time;
    // "07:12:00.5" gives 25,200,000 + 720,000 + 0 + 500 = 25,920,500 ms since midnight.
    value.milliseconds = hours * 3'600'000 + minutes * 60'000 + seconds * 1000 + ms;
    return true;
}

// Tries the plain form first and the general parser for what that refuses; no value means the text
// is no integer to either.
std::optional<std::int64_t> readInteger(std::string_view s) {
    std::int64_t value;
    if (text::readPlainInteger(s, value)) return value;
    return text::tryParseInteger(s);
}

// Gives the library's error `e` again with the workbook's name in front, unless it names it.
template <typename Error>
[[noreturn]] void rethrowNamed(const std::string& name, const Error& e) {
    const std::string_view what = e.what();
    // An error raised with the name already in front is thrown again as it is, so that the name
    // does not appear twice.
    if (what.starts_with(name + ": ")) throw e;
    throw Error(name + ": " + std::string(what));
}

// Runs `fn` and gives its result. Each error type is caught on its own so that the error keeps its
// type when the name is added; anything not listed, such as std::bad_alloc or CallbackFailed,
// passes through untouched.
template <typename Fn>
auto namingWorkbook(const std::string& name, Fn&& fn) {
    try {
        return fn();
    } catch (const FormatError& e) {
        rethrowNamed(name, e);
    } catch (const RangeError& e) {
        rethrowNamed(name, e);
    } catch (const StateError& e) {
        rethrowNamed(name, e);
    } catch (const UnsupportedError& e) {
        rethrowNamed(name, e);
    } catch (const ArgumentError& e) {
        rethrowNamed(name, e);
    }
}

// One open workbook. The archive and the decoder are given the address of _bounds, so _bounds is
// declared before them and is destroyed after them.
class XlsxSource final : public WorkbookSource {
  public:
    XlsxSource(std::shared_ptr<const ArchiveBytes> bytes, const std::string& name,
               const ReaderOptions& options)
        : _name(name),
          _options(options),
          _bounds(name, static_cast<std::size_t>(bytes->size()), options.limits) {
        // _bounds took the size from `bytes` in the initializer list; moving the pointer away any
        // earlier would leave nothing to ask.
        _archive = std::make_shared<ZipArchive>(std::move(bytes), &_bounds);
        if (!_archive->contains("xl/workbook.xml")) {
            throw UnsupportedError(text::forMessage(name) +
                                   ": Spreadsheet format unsupported (no xl/workbook.xml)");
        }
        // Taken before the listing, so that _loadTables can drop the listing's count before the
        // decoder makes its own.
        _start = _bounds.mark();
        XlsxDecoder::Listing listing = XlsxDecoder::listSheets(*_archive, _bounds);
        _date1904 = listing.date1904;
        _sheets.reserve(listing.sheets.size());
        _parts.reserve(listing.sheets.size());
        for (XlsxDecoder::ListedSheet& listed : listing.sheets) {
            SheetInfo& info = _sheets.emplace_back();
            info.name = std::move(listed.name);
            if (listed.type == XlsxDecoder::worksheetType()) {
                info.kind = SheetKind::Worksheet;
            } else if (listed.type == XlsxDecoder::chartsheetType()) {
                info.kind = SheetKind::ChartSheet;
            } else {
                info.kind = SheetKind::Other;
            }
            // Any other state, or none, leaves the sheet Visible.
            if (listed.state == "hidden") {
                info.visibility = SheetVisibility::Hidden;
            } else if (listed.state == "veryHidden") {
                info.visibility = SheetVisibility::VeryHidden;
            }
            // Pushed once per listed sheet, of whatever kind, so that _parts[i] stays the part of
            // _sheets[i].
            _parts.push_back(std::move(listed.part));
        }
    }

    const std::vector<SheetInfo>& sheets() const override { return _sheets; }

    void walkRows(std::size_t position,
                  const std::function<void(const RowValues&)>& onRow) override {
        try {
            namingWorkbook(_name, [&] { _walk(position, onRow); });
        } catch (const CallbackFailed&) {
            // The member is emptied before the throw, so that this object does not keep the
            // caller's exception alive. The caller gets its own exception back, with its type and
            // message unchanged.
            std::exception_ptr failure = std::move(_callbackFailure);
            _callbackFailure = nullptr;
            std::rethrow_exception(failure);
        }
    }

  private:
    class Walker;

    std::string _name;
    ReaderOptions _options;
    ReadBounds _bounds;
    std::shared_ptr<ZipArchive> _archive;
    // What was counted before the listing, and once the tables were read: the tables count once
    // with the listing's parts, and each walk counts as a read of its sheet alone.
    ReadBounds::Mark _start{};
    ReadBounds::Mark _afterTables{};
    std::vector<SheetInfo> _sheets;
    std::vector<std::string> _parts;
    bool _date1904 = false;
    // The workbook's tables, read by the first walk.
    const SheetFilter _noSheets;
    // Also owns the strings that shared-string cells and custom format codes point into, so it
    // stays until the source is destroyed.
    std::unique_ptr<XlsxDecoder> _tables;
    // By cell-format index: its number format and its code.
    std::vector<NumberFormat> _xfFormats;
    // Views, not copies: a custom code points into the decoder's table. An empty view stands for
    // "General".
    std::vector<std::string_view> _xfCodes;
    // Whether the code is the text format "@", under which the normal form keeps a value that
    // is no number as its text.
    std::vector<bool> _xfText;
    // Set by Walker::_hand and taken by walkRows; null outside a failing walk.
    std::exception_ptr _callbackFailure;

    void _loadTables() {
        if (_tables) return;
        // Goes back to the count before the listing. Without this, what the listing counted would
        // be added to the decoder's count.
        _bounds.rewind(_start);
        // The filter is handed over by address, which is why it is a member and not a local.
        _tables = std::make_unique<XlsxDecoder>(_archive, &_bounds, 1, &_noSheets);
        const auto& ids = _tables->xfNumberFormatIds();
        const auto& custom = _tables->customNumberFormats();
        _xfFormats.reserve(ids.size());
        _xfCodes.reserve(ids.size());
        // The three vectors grow together, one entry per cell format, because a cell's style index
        // is used on each of them.
        for (std::int64_t id : ids) {
            const auto code = custom.find(id);
            // A code the workbook defines for an id wins over the built-in format of the same id.
            if (code != custom.end()) {
                _xfFormats.push_back(NumberFormat::fromCode(code->second));
                _xfCodes.push_back(code->second == "General" ? std::string_view()
                                                             : std::string_view(code->second));
                _xfText.push_back(code->second == "@");
            } else {
                _xfFormats.push_back(NumberFormat::builtIn(id));
                _xfCodes.push_back(NumberFormat::builtInCode(id));
                _xfText.push_back(false);
            }
        }
        // Each walk starts counting from here.
        _afterTables = _bounds.mark();
    }

    void _walk(std::size_t position, const std::function<void(const RowValues&)>& onRow);
};

// Streams one worksheet, handing over its rows.
class XlsxSource::Walker {
  public:
    // Dereferences the book's tables, so _loadTables must have run. The part's name and the
    // callback are referred to, not copied, and have to outlive the walk.
    Walker(XlsxSource& book, std::string_view part,
           const std::function<void(const RowValues&)>& onRow)
        : _book(book),
          _tables(*book._tables),
          _part(part),
          _onRow(onRow),
          _numberFormats(book._options.numberFormats),
          _formulas(book._options.formulas) {}

    void walk(XmlReader& reader) {
        Token t;
        // Passes over whatever comes before the root element.
        while ((t = reader.next()) != Token::StartElement && t != Token::End) {
        }
        if (t == Token::End || reader.name() != "worksheet")
            _fail<StateError>("No element 'worksheet'");
        bool found = false;
        while ((t = reader.next()) != Token::End) {
            if (t != Token::StartElement) continue;
            // Just the first sheetData directly under the root is read; any other element is
            // skipped with all it contains, including a second sheetData.
            if (found || reader.depth() != 2 || reader.name() != "sheetData") {
                reader.skipElement();
                continue;
            }
            found = true;
            while (true) {
                t = reader.next();
                if (t == Token::EndElement && reader.depth() == 2) break;
                if (t != Token::StartElement) continue;
                if (reader.depth() == 3 && reader.name() == "row") {
                    _readRow(reader);
                } else {
                    reader.skipElement();
                }
            }
            // Errors found after the rows should not name the last row.
            _rowRef = {};
        }
        // An empty sheetData is accepted and hands over no row; a missing one is an error.
        if (!found) _fail<StateError>("No element 'sheetData' in 'worksheet'");
    }

  private:
    // A text of the row's buffer that a cell's value takes once the row is complete.
    struct Fix {
        // Offsets are kept instead of views because _rowText may move its characters as later
        // cells append to it.
        std::size_t cell;
        std::size_t offset;
        std::size_t size;
        bool formula;
    };

    XlsxSource& _book;
    const XlsxDecoder& _tables;
    std::string_view _part;
    const std::function<void(const RowValues&)>& _onRow;
    const bool _numberFormats;
    const bool _formulas;
    // Views of the two texts below, used to say where an error lies; empty when there is no row or
    // cell to name.
    std::string_view _rowRef;
    std::string_view _cellRef;
    // Copies of attribute texts, needed while the reader has already moved on to child elements.
    // They are members so that their storage is reused from cell to cell.
    std::string _rowRefText;
    std::string _cellRefText;
    std::string _typeText;
    std::string _styleText;
    std::string _vText;
    std::string _inlineText;
    std::string _formulaText;
    // The cell's formula is shared (t="shared"), and its group (si).
    bool _sharedFormula = false;
    // Empty when si is missing, no integer, or outside 0 to 4294967295.
    std::optional<std::uint32_t> _sharedGroup;
    // The cells that hold the text of a shared formula, by group: the text and the cell.
    struct SharedFormula {
        std::string text;
        std::int64_t row = 0;
        std::int64_t column = 0;
    };
    // Lasts as long as the Walker, which is one walk of one sheet, so groups of different sheets
    // never mix.
    std::unordered_map<std::uint32_t, SharedFormula> _sharedFormulas;
    // The row being read, from 0, as its number (or the row before it) makes it.
    std::int64_t _rowIndex = 0;
    XlsxDecoder::RunReader _runReader;
    std::vector<Value> _cells;
    std::string _rowText;
    std::vector<Fix> _fixes;
    // The next row's number when it states none, and the rows handed over so far.
    std::size_t _nextRow = 0;
    std::size_t _handedOver = 0;

    // Builds the place for a message from what is known at that moment, such as "sheet1.xml: row
    // 3: cell B3".
    std::string _where() const {
        std::string where = text::forMessage(_part);
        if (!_rowRef.empty()) where += ": row " + text::forMessage(_rowRef);
        if (!_cellRef.empty()) where += ": cell " + text::forMessage(_cellRef);
        return where;
    }
    template <typename Error>
    [[noreturn]] void _fail(const std::string& message) const {
        throw Error(_where() + ": " + message);
    }

    void _hand(std::size_t row, std::span<const Value> cells) {
        ReadBounds& bounds = _book._bounds;
        // A row without cells counts as one here, so long gaps are bounded too. A first row
        // numbered 1000000 with two cells adds 999999 + 2 here, but just 2 to the sheet's own
        // count.
        bounds.addCells(std::max<std::int64_t>(static_cast<std::int64_t>(cells.size()), 1));
        bounds.addSheetCells(static_cast<std::int64_t>(cells.size()));
        // Whatever the callback throws is set aside, even a library error: as a FormatError it
        // would otherwise be taken for an error of the workbook and given its name.
        try {
            _onRow(RowValues{row, cells});
        } catch (...) {
            _book._callbackFailure = std::current_exception();
            throw CallbackFailed{};
        }
    }

    void _readRow(XmlReader& reader) {
        const int depth = reader.depth();
        std::optional<std::string_view> r = reader.attribute("r");
        if (r) {
            // Copied before the next token is read, since the number is looked at again after all
            // the cells.
            _rowRefText.assign(*r);
            r = _rowRefText;
        }
        _rowRef = r.value_or(std::string_view());
        _cellRef = {};
        // The position that shared formulas in cells without a reference need, worked out before
        // the cells are read. With four rows behind it, a row numbered 7 gets 6, while one
        // numbered 2 or unnumbered gets 4.
        _rowIndex = static_cast<std::int64_t>(_nextRow);
        if (r) {
            const auto number = readInteger(*r);
            if (number && *number > _rowIndex) _rowIndex = *number - 1;
        }
        _cells.clear();
        _rowText.clear();
        _fixes.clear();
        while (true) {
            const Token t = reader.next();
            if (t == Token::EndElement && reader.depth() == depth) break;
            if (t != Token::StartElement) continue;
            if (reader.depth() == depth + 1 && reader.name() == "c") {
                _readCell(reader);
            } else {
                reader.skipElement();
            }
        }
        // What follows concerns the row, so its messages leave out the last cell.
        _cellRef = {};
        std::size_t row = _nextRow;
        if (r) {
            const auto number = readInteger(*r);
            // The number is judged after the cells, so an error inside a cell is reported before
            // one in the row's number.
            if (!number) _fail<FormatError>("invalid row number \"" + text::forMessage(*r) + "\"");
            if (*number > xlsx::kMaxRows) {
                _fail<FormatError>("row number " + text::forMessage(*r) + " beyond the last row " +
                                   std::to_string(xlsx::kMaxRows));
            }
            // A row that comes after its number goes after the rows before it.
            if (*number > static_cast<std::int64_t>(_nextRow)) {
                row = static_cast<std::size_t>(*number - 1);
            }
        }
        // A stated number has passed the check above, so this stops rows placed by counting on
        // from the row before.
        if (row >= static_cast<std::size_t>(xlsx::kMaxRows)) {
            _fail<FormatError>("more rows than the " + std::to_string(xlsx::kMaxRows) +
                               " a worksheet can hold");
        }
        // Moves on for rows without values too, so that an unnumbered row after them gets the
        // right place.
        _nextRow = row + 1;
        // The buffer no longer grows for this row, so views into it now hold until the next row
        // clears it.
        for (const Fix& fix : _fixes) {
            const std::string_view text(_rowText.data() + fix.offset, fix.size);
            (fix.formula ? _cells[fix.cell].formula : _cells[fix.cell].text) = text;
        }
        // The row ends with its last value (or formula without a result).
        while (!_cells.empty() && _cells.back().kind == ValueKind::Empty &&
               _cells.back().formula.empty()) {
            // Drops trailing cells that carry no more than a style; empty cells between values
            // stay, to keep the columns in place.
            _cells.pop_back();
        }
        // The row is not handed over yet: a later row with a value hands it over as an empty one,
        // and without such a row it is left out.
        if (_cells.empty()) return;
        // The rows without values before it, then the row.
        while (_handedOver < row) _hand(_handedOver++, {});
        _hand(row, _cells);
        _handedOver = row + 1;
    }

    std::size_t _column(std::string_view r) const {
        const std::int64_t column = XlsxDecoder::referenceColumn(r);
        if (column < 0) {
            _fail<FormatError>("invalid cell reference \"" + text::forMessage(r) + "\"");
        }
        if (column > xlsx::kMaxColumns) {
            _fail<FormatError>("cell reference \"" + text::forMessage(r) +
                               "\" beyond the last column");
        }
        // Columns count from 1. Raising 0 to 1 keeps the caller's subtraction of one, done without
        // a sign, from wrapping around.
        return static_cast<std::size_t>(std::max<std::int64_t>(column, 1));
    }

    // Keeps `text` in the row's buffer for the value of cell `cell`.
    void _keep(std::size_t cell, std::string_view text, bool formula) {
        _fixes.push_back({cell, _rowText.size(), text.size(), formula});
        _rowText.append(text);
    }

    // Reads the attributes, then all children, and decides last what the cell is, because the type
    // tells which of the gathered texts counts. The cell is added to _cells after its children are
    // read.
    void _readCell(XmlReader& reader) {
        const int depth = reader.depth();
        bool hasR = false, hasType = false, hasStyle = false;
        for (const auto& a : reader.attributes()) {
            if (a.name.size() != 1) continue;
            if (a.name[0] == 'r') {
                _cellRefText.assign(a.value);
                hasR = true;
            } else if (a.name[0] == 't') {
                _typeText.assign(a.value);
                hasType = true;
            } else if (a.name[0] == 's') {
                _styleText.assign(a.value);
                hasStyle = true;
            }
        }
        _cellRef = hasR ? std::string_view(_cellRefText) : std::string_view();
        // A cell without a reference follows the one before it.
        std::size_t index = hasR ? _column(_cellRefText) - 1 : _cells.size();
        // A reference that points at or before a cell already read does not overwrite it: with
        // three cells held, "B5" asks for index 1 and gets 3.
        if (index < _cells.size()) index = _cells.size();

        bool hasChild = false, hasV = false, hasT = false;
        _vText.clear();
        _inlineText.clear();
        _formulaText.clear();
        _sharedFormula = false;
        _sharedGroup.reset();
        // The depth of the open `v` or `f`, or 0 outside them. Text is taken at exactly that
        // depth, so text of elements nested inside is left out.
        int vDepth = 0;
        int fDepth = 0;
        while (true) {
            const Token t = reader.next();
            if (t == Token::EndElement && reader.depth() == depth) break;
            hasChild = true;
            if (vDepth != 0) {
                if (t == Token::Text && reader.depth() == vDepth) {
                    text::appendNormalizedNewLines(_vText, reader.text());
                } else if (t == Token::EndElement && reader.depth() == vDepth) {
                    vDepth = 0;
                }
            }
            if (fDepth != 0) {
                if (t == Token::Text && reader.depth() == fDepth) {
                    text::appendNormalizedNewLines(_formulaText, reader.text());
                } else if (t == Token::EndElement && reader.depth() == fDepth) {
                    fDepth = 0;
                }
            }
            if (t != Token::StartElement) continue;
            const std::string_view name = reader.name();
            // A second `v` in the same cell is ignored.
            if (name == "v" && !hasV && reader.depth() == depth + 1) {
                hasV = true;
                vDepth = depth + 1;
            } else if (name == "f" && _formulas && fDepth == 0 && _formulaText.empty() &&
                       reader.depth() == depth + 1) {
                fDepth = depth + 1;
                const auto kind = reader.attribute("t");
                // Taken from the `f` element even when it has no text, which is how a cell refers
                // to a group whose text stands elsewhere.
                _sharedFormula = kind && *kind == "shared";
                _sharedGroup.reset();
                if (const auto si = reader.attribute("si")) {
                    std::int64_t group;
                    if (text::readPlainInteger(*si, group) && group >= 0 &&
                        group <= std::numeric_limits<std::uint32_t>::max()) {
                        _sharedGroup = static_cast<std::uint32_t>(group);
                    }
                }
            } else if (name == "rPh") {
                // Phonetic hints hold `t` elements of their own, which would otherwise end up in
                // the cell's text.
                reader.skipElement();
            } else if (name == "t") {
                // Matches at any depth, so a plain inline string and one split into runs are both
                // gathered into _inlineText.
                hasT = true;
                _runReader.read(reader, _inlineText);
            }
        }
        // A cell with nothing inside adds no entry; if a later cell states a column beyond it, the
        // gap is filled then.
        if (!hasChild) return;

        std::int64_t styleIndex = -1;
        if (hasStyle) {
            const auto k = readInteger(_styleText);
            if (!k)
                _fail<FormatError>("invalid style index \"" + text::forMessage(_styleText) + "\"");
            styleIndex = *k;
        }
        // An index outside the table is passed over for texts, booleans and errors, which do not
        // need the format; a number raises RangeError for it below.
        const bool styleKnown =
            styleIndex >= 0 && styleIndex < static_cast<std::int64_t>(_book._xfFormats.size());

        // Columns left out by the file become empty values, so that a cell's place in _cells is
        // its column. The reference taken next holds because nothing below adds another cell.
        if (_cells.size() < index) _cells.resize(index);
        Value& value = _cells.emplace_back();
        // Asks for the element, not for text in it: an empty `v` passes.
        const auto requireV = [&] {
            if (!hasV) _fail<StateError>("No element 'v'");
        };
        const std::string_view type = hasType ? std::string_view(_typeText) : std::string_view();
        ReadBounds& bounds = _book._bounds;
        if (type == "s") {
            requireV();
            std::int64_t i;
            if (!text::readPlainInteger(_vText, i)) {
                const auto parsed = text::tryParseInteger(_vText);
                if (!parsed) {
                    _fail<FormatError>("invalid shared string index \"" + text::forMessage(_vText) +
                                       "\"");
                }
                i = *parsed;
            }
            const auto& strings = _tables.sharedStrings();
            // Checked while still signed, so a negative index is caught before the cast.
            if (i < 0 || i >= static_cast<std::int64_t>(strings.size())) {
                _fail<RangeError>("shared string index " + std::to_string(i) + " outside the " +
                                  std::to_string(strings.size()) + " shared strings");
            }
            value.kind = ValueKind::Text;
            // Points into the decoder's table, which outlives the walk, so the row's buffer is not
            // needed.
            value.text = strings[static_cast<std::size_t>(i)];
            // Counted for each cell that uses the string, not once per string.
            bounds.addText(static_cast<std::int64_t>(value.text.size()));
        } else if (type == "b") {
            requireV();
            value.kind = ValueKind::Boolean;
            // Any other text, an empty one included, gives false.
            value.boolean = _vText == "1" || _vText == "true";
        } else if (type == "e") {
            requireV();
            value.kind = ValueKind::Error;
            bounds.addText(static_cast<std::int64_t>(_vText.size()));
            _keep(_cells.size() - 1, _vText, false);
        } else if (type == "str") {
            requireV();
            value.kind = ValueKind::Text;
            bounds.addText(static_cast<std::int64_t>(_vText.size()));
            // An escaped character is written as _xHHHH_, so a text without "_x" can be kept as it
            // is, without the conversion.
            if (_vText.find("_x") == std::string::npos) {
                _keep(_cells.size() - 1, _vText, false);
            } else {
                _keep(_cells.size() - 1, xlsx::cellText(_vText), false);
            }
        } else if (type == "inlineStr") {
            // The text comes from `t`, so this type needs no `v`.
            if (!hasT) _fail<StateError>("inline string without element 't'");
            value.kind = ValueKind::Text;
            bounds.addText(static_cast<std::int64_t>(_inlineText.size()));
            _keep(_cells.size() - 1, _inlineText, false);
        } else if (type == "d" && hasV && readDateCell(_vText, value)) {
            // An ISO 8601 date, date-time or time as the cell's text.
        } else {
            // Takes cells with no type, those of type "n" or an unlisted one, and those of type
            // "d" whose text is no date or time.
            requireV();
            if (hasStyle && !styleKnown) {
                _fail<RangeError>("style index " + std::to_string(styleIndex) + " outside the " +
                                  std::to_string(_book._xfFormats.size()) + " cell formats");
            }
            // Without a style the index is -1 and this cast gives a huge number; both uses below
            // test styleKnown first.
            const auto xf = static_cast<std::size_t>(styleIndex);
            _readNumber(value, styleKnown ? &_book._xfFormats[xf] : nullptr,
                        styleKnown && _book._xfText[xf]);
        }
        if (_numberFormats && styleKnown) {
            value.numberFormat = _book._xfCodes[static_cast<std::size_t>(styleIndex)];
        }
        // Must come before the line below, as it fills _formulaText for a cell that shares
        // another's formula.
        if (_formulas && _sharedFormula && _sharedGroup) _shareFormula(index);
        if (_formulas && !_formulaText.empty()) _keep(_cells.size() - 1, _formulaText, true);
    }

    // Keeps the text of a shared formula's group, or gives a sharing cell its text.
    void _shareFormula(std::size_t column) {
        // The row in the cell's own reference wins over the row element's: "C7" gives 6. The
        // column is where the cell was placed, counted from 0.
        std::int64_t row = _rowIndex;
        const std::size_t digits = _cellRef.find_first_of("0123456789");
        if (digits != std::string_view::npos) {
            const auto number = readInteger(_cellRef.substr(digits));
            if (number) row = *number - 1;
        }
        const auto c = static_cast<std::int64_t>(column);
        if (!_formulaText.empty()) {
            // A later text for the same group replaces the earlier one.
            SharedFormula& kept = _sharedFormulas[*_sharedGroup];
            kept.text = _formulaText;
            kept.row = row;
            kept.column = c;
            return;
        }
        const auto found = _sharedFormulas.find(*_sharedGroup);
        // A cell that comes before the text of its group is left without a formula; this is no
        // error.
        if (found == _sharedFormulas.end()) return;
        // For a text kept from B2 and used by B5 the move is 4 - 1 = 3 rows and 1 - 1 = 0 columns,
        // so "A2*2" becomes "A5*2".
        _formulaText =
            shiftFormula(found->second.text, row - found->second.row, c - found->second.column);
        // A short text shared by many cells grows with each of them, so every shifted copy is
        // counted.
        _book._bounds.addText(static_cast<std::int64_t>(_formulaText.size()));
    }

    // `textFormat`: a value that is no number is given as its text.
    void _readNumber(Value& value, const NumberFormat* format, bool textFormat) {
        // A formula saved without its cached result has no value.
        if (_vText.empty()) return;
        // One of the two is set, and `integer` says which. The plain forms are tried first;
        // parseNumber takes what they refuse and throws if it is no number at all.
        std::int64_t i;
        double d;
        bool integer = false;
        if (text::readPlainInteger(_vText, i)) {
            integer = true;
        } else if (!text::readPlainReal(_vText, d)) {
            text::Number n;
            try {
                n = text::parseNumber(_vText);
            } catch (const FormatError&) {
                // Under the text format "@" the cell becomes a text; under any other format, or
                // none, the same content is an error.
                if (!textFormat) {
                    _fail<FormatError>("invalid number \"" + text::forMessage(_vText) + "\"");
                }
                value.kind = ValueKind::Text;
                _book._bounds.addText(static_cast<std::int64_t>(_vText.size()));
                _keep(_cells.size() - 1, _vText, false);
                return;
            }
            if (const auto* p = std::get_if<std::int64_t>(&n)) {
                integer = true;
                i = *p;
            } else {
                d = std::get<double>(n);
            }
        }
        if (format != nullptr && format->anyCalendar()) {
            const double serial = integer ? static_cast<double>(i) : d;
            // The kind is asked for this very number, since a format may have different sections
            // for different values.
            const FormatKind kind = format->kindFor(serial);
            // If the serial cannot be given as a date or time, the cell falls through and stays a
            // number. The serial 44817.3 is 2022-09-13 07:12 when days count from 1900, and 1462
            // days later when they count from 1904.
            if (kind != FormatKind::Number && calendarValue(serial, kind, _book._date1904, value)) {
                return;
            }
        }
        // Whole numbers written as integers stay 64-bit integers, so large ones do not lose digits
        // in a double.
        if (integer) {
            value.kind = ValueKind::Integer;
            value.integer = i;
        } else {
            value.kind = ValueKind::Real;
            value.real = d;
        }
    }
};

void XlsxSource::_walk(std::size_t position, const std::function<void(const RowValues&)>& onRow) {
    // Comes first because it sets _afterTables, used by the next line, and _tables, used by the
    // Walker.
    _loadTables();
    _bounds.rewind(_afterTables);
    const std::string& part = _parts[position];
    auto source = PartStream::open(*_archive, part);
    if (!source) {
        // The list is made without opening the worksheet parts, so a sheet can be listed and still
        // fail here.
        throw StateError(text::forMessage(part) + ": worksheet part missing (sheet '" +
                         text::forMessage(_sheets[position].name) + "')");
    }
    source->parse([&] {
        XmlReader reader(*source, part, _tables->maxToken());
        reader.limitHeld(_bounds);
        // A new Walker for each walk, so row counts and shared formulas start afresh and a sheet
        // can be walked again.
        Walker(*this, part, onRow).walk(reader);
    });
}

}  // namespace

std::unique_ptr<WorkbookSource> openXlsxSource(std::shared_ptr<const ArchiveBytes> bytes,
                                               const std::string& name,
                                               const ReaderOptions& options) {
    // The constructor does the listing, so its errors need the name here; those of later walks get
    // it in walkRows.
    return namingWorkbook(name, [&]() -> std::unique_ptr<WorkbookSource> {
        return std::make_unique<XlsxSource>(std::move(bytes), name, options);
    });
}

}  // namespace quarn::detail
