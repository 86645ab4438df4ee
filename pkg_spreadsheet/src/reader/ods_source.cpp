#include <algorithm>
#include <cstdint>
#include <limits>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "../decoder/src/archive/archive_bytes.h"
#include "../decoder/src/archive/part_stream.h"
#include "../decoder/src/archive/zip_archive.h"
#include "../decoder/src/calendar/civil_date.h"
#include "../decoder/src/impl/ods_cells.h"
#include "../decoder/src/impl/ods_common.h"
#include "../store/read_bounds.h"
#include "ods_number_format.h"
#include "pkg_core.h"
#include "source_support.h"
#include "workbook_source.h"

// The typed reading of an OpenDocument spreadsheet. Its content part is streamed twice at most:
// once when the workbook is opened, for the names of its tables and the styles that hide them
// (every table's contents passed over unread), and once per walk, up to the end of the table
// walked. Texts are put together as the normal form's reader puts them together before its cell
// rule, so that the two views hold the same characters.
//
// Choices where the file leaves room:
// - A cell without a value type takes its paragraphs' text, as the normal form does; a cell with
//   no paragraph is empty, one with empty paragraphs the empty text.
// - A formula cell is an error when the file says so (calcext:value-type="error") or when it
//   states no value type and its text is one of the error texts ("#N/A", "#DIV/0!", "Err:502").
// - A float cell whose formula is exactly "of:=TRUE()" is a boolean, as in the normal form, and so
//   is one of "of:=FALSE()" (true when its value is 1, as for TRUE()).
// - The number format asked for is the code of the cell's data style (style:data-style-name of
//   its automatic style), written from the style's tree of elements as a spreadsheet program
//   shows it (ods_number_format.h); empty when the content defines no such data style.
// - A time value (PT12H30M00S) below a day is a time; a longer or negative one a duration. One that
//   is no duration of days, hours, minutes and seconds is the text the normal form makes of it.
// - Tables nested in tables and rows nested in rows, which no producer writes, are refused by a
//   walk; the listing names the outer tables only.

namespace quarn::detail {

namespace {

using namespace ods;

constexpr std::int64_t kMsPerDay = 86'400'000;
// The manifest is read whole, only to see whether the content is encrypted.
constexpr std::uint64_t kMaxManifest = std::uint64_t{16} << 20;

std::size_t maxToken(const ReadBounds& bounds) {
    return static_cast<std::size_t>(std::min<std::uint64_t>(
        ZipArchive::largestEntry(), static_cast<std::uint64_t>(bounds.textLimit())));
}

// Whether the manifest names content.xml as encrypted (a document saved with a password). A
// manifest that cannot be read says nothing: the normal form never reads it.
bool contentEncrypted(const ZipArchive& archive) {
    try {
        std::optional<std::string> manifest = archive.read("META-INF/manifest.xml", kMaxManifest);
        if (!manifest || !text::isValidUtf8(*manifest)) return false;
        xml::XmlReader r(*manifest, "META-INF/manifest.xml");
        int entryDepth = 0;
        bool content = false;
        for (Token t = r.next(); t != Token::End; t = r.next()) {
            if (t == Token::StartElement) {
                if (is(r.name(), "manifest:file-entry")) {
                    entryDepth = r.depth();
                    const auto path = r.attribute("manifest:full-path");
                    content = path && *path == kPart;
                } else if (content && entryDepth != 0 && is(r.name(), "manifest:encryption-data")) {
                    return true;
                }
            } else if (t == Token::EndElement && r.depth() == entryDepth) {
                entryDepth = 0;
                content = false;
            }
        }
    } catch (const QuarnError&) {
    }
    return false;
}

// The error texts of the spreadsheet programs that write .ods.
bool isErrorText(std::string_view s) {
    static constexpr std::string_view kErrors[] = {"#NULL!", "#DIV/0!", "#VALUE!", "#REF!",
                                                   "#NAME?", "#NUM!",   "#N/A"};
    for (const std::string_view e : kErrors) {
        if (s == e) return true;
    }
    // LibreOffice's own: "Err:" and a number.
    if (s.size() > 4 && s.substr(0, 4) == "Err:") {
        return std::all_of(s.begin() + 4, s.end(), [](char c) { return c >= '0' && c <= '9'; });
    }
    return false;
}

// An ISO 8601 duration as office:time-value holds it: "PT12H30M00S", "-PT1H", "P1DT2H", seconds
// with a fraction. False for anything else, units of unknown length (years, months) included.
bool readDuration(std::string_view s, std::int64_t& ms) {
    std::size_t i = 0;
    const std::size_t n = s.size();
    bool negative = false;
    if (i < n && (s[i] == '-' || s[i] == '+')) negative = s[i++] == '-';
    if (i >= n || s[i++] != 'P') return false;
    constexpr std::int64_t kMost = std::int64_t{1} << 60;
    std::int64_t total = 0;
    bool any = false;
    bool inTime = false;
    while (i < n) {
        if (s[i] == 'T') {
            if (inTime) return false;
            inTime = true;
            ++i;
            continue;
        }
        std::int64_t whole = 0;
        std::size_t digits = 0;
        for (; i < n && s[i] >= '0' && s[i] <= '9'; ++i, ++digits) {
            if (whole > kMost / 10) return false;
            whole = whole * 10 + (s[i] - '0');
        }
        std::int64_t fractionMs = 0;
        bool fraction = false;
        if (i < n && (s[i] == '.' || s[i] == ',')) {
            fraction = true;
            ++i;
            std::int64_t scale = 100;
            for (; i < n && s[i] >= '0' && s[i] <= '9'; ++i, ++digits, scale /= 10) {
                fractionMs += (s[i] - '0') * scale;
            }
        }
        if (digits == 0 || i >= n) return false;
        std::int64_t unit = 0;
        const char u = s[i++];
        if (!inTime && u == 'D') unit = kMsPerDay;
        if (!inTime && u == 'W') unit = 7 * kMsPerDay;
        if (inTime && u == 'H') unit = 3'600'000;
        if (inTime && u == 'M') unit = 60'000;
        if (inTime && u == 'S') unit = 1000;
        if (unit == 0 || (fraction && u != 'S')) return false;
        if (whole > (kMost - total) / unit) return false;
        total += whole * unit + fractionMs;
        any = true;
    }
    if (!any) return false;
    ms = negative ? -total : total;
    return true;
}

// The typed value of a cell whose value type is no text, through the normal form's reading of
// the same attributes for numbers, booleans and its errors.
Value typedValue(const Reader& r, std::string_view element, const CellAttributes& a,
                 std::string& fallback) {
    Value v;
    const std::string_view type = *a.valueType;
    if (is(type, "date") && a.dateValue && readIsoDate(*a.dateValue, v)) return v;
    if (is(type, "time") && a.timeValue && readDuration(*a.timeValue, v.milliseconds)) {
        v.kind = v.milliseconds >= 0 && v.milliseconds < kMsPerDay ? ValueKind::Time
                                                                   : ValueKind::Duration;
        return v;
    }
    CellValue value = readTypedValue(&r, element, a);
    if (auto* i = std::get_if<std::int64_t>(&value)) {
        v.kind = ValueKind::Integer;
        v.integer = *i;
    } else if (auto* d = std::get_if<double>(&value)) {
        // A whole number written with a fraction or an exponent ("3.0", "1E+015") is an integer
        // when one holds it.
        constexpr double kLimit = 9223372036854775808.0;  // 2^63
        if (*d >= -kLimit && *d < kLimit &&
            *d == static_cast<double>(static_cast<std::int64_t>(*d))) {
            v.kind = ValueKind::Integer;
            v.integer = static_cast<std::int64_t>(*d);
        } else {
            v.kind = ValueKind::Real;
            v.real = *d;
        }
    } else if (auto* b = std::get_if<bool>(&value)) {
        v.kind = ValueKind::Boolean;
        v.boolean = *b;
    } else if (auto* s = std::get_if<std::string>(&value)) {
        // A time value that is no duration: the normal form's text of it.
        v.kind = ValueKind::Text;
        fallback = std::move(*s);
    }
    // The normal form takes "of:=TRUE()" for a boolean; its counterpart is one too.
    if (a.formula && *a.formula == "of:=FALSE()" &&
        (v.kind == ValueKind::Integer || v.kind == ValueKind::Real)) {
        v.boolean = v.kind == ValueKind::Integer ? v.integer == 1 : v.real == 1.0;
        v.kind = ValueKind::Boolean;
    }
    return v;
}

// The rows of the table being walked, handed over as they end.
class TableWalk {
  public:
    TableWalk(const std::string& name, const std::string& sheet, ReadBounds& bounds,
              const std::function<void(const RowValues&)>& onRow)
        : _name(name), _sheet(sheet), _bounds(bounds), _onRow(onRow) {}

    void beginRow() {
        _cells.clear();
        _spans.clear();
        _text.clear();
        _pendingCells = 0;
        _pendingCellError.clear();
        _hasValue = false;
    }

    // A cell without a value, held back until a value follows it in its row.
    void addEmpty(std::int64_t repeat, const std::string& repeatError) {
        if (!repeatError.empty() && _pendingCellError.empty()) _pendingCellError = repeatError;
        if (repeat > 0) {
            _pendingCells = std::min<std::int64_t>(
                _pendingCells + std::min<std::int64_t>(repeat, kMaxRowValues + 1),
                kMaxRowValues + 1);
        }
    }

    // A cell with a value; its text (if any) and its formula are copied, its number format is a
    // view that outlives the walk.
    void addValue(const Value& value, std::string_view text, std::string_view formula,
                  std::int64_t repeat, const std::string& repeatError) {
        if (!_pendingCellError.empty()) throw FormatError(_pendingCellError);
        if (!repeatError.empty()) throw FormatError(repeatError);
        _hasValue = true;
        const std::uint64_t width = _cells.size() + static_cast<std::uint64_t>(_pendingCells) +
                                    static_cast<std::uint64_t>(std::max<std::int64_t>(repeat, 0));
        if (width > kMaxRowValues) failRowValues(_name, _sheet, _row + _pendingRows, width);
        _cells.resize(_cells.size() + static_cast<std::size_t>(_pendingCells));
        _spans.resize(_cells.size());
        _pendingCells = 0;
        if (repeat <= 0) return;
        Span span{_text.size(), text.size(), 0, formula.size()};
        _text.append(text);
        span.formulaAt = _text.size();
        _text.append(formula);
        _bounds.addText(static_cast<std::int64_t>(text.size()), repeat);
        _cells.insert(_cells.end(), static_cast<std::size_t>(repeat), value);
        _spans.insert(_spans.end(), static_cast<std::size_t>(repeat), span);
    }

    void endRow(std::int64_t repeat, const std::string& repeatError) {
        if (!_hasValue) {
            if (!repeatError.empty()) {
                if (_pendingRowError.empty()) _pendingRowError = repeatError;
            } else if (repeat > 0) {
                _pendingRows = std::min(_pendingRows + std::min(repeat, kMostRows), kMostRows + 1);
            }
            return;
        }
        if (!_pendingRowError.empty()) throw FormatError(_pendingRowError);
        if (!repeatError.empty()) throw FormatError(repeatError);
        // The held empty rows come first, one place each.
        _bounds.addCells(_pendingRows);
        _bounds.addSheetCells(_pendingRows);
        for (; _pendingRows > 0; --_pendingRows) _onRow(RowValues{_row++, {}});
        if (repeat <= 0) return;
        const auto size = static_cast<std::int64_t>(_cells.size());
        _bounds.addCells(std::max<std::int64_t>(size, 1));
        _bounds.addSheetCells(size);
        if (repeat > 1) {
            // Each copy takes a place and reads as the whole row.
            _bounds.addCells(repeat - 1);
            _bounds.addSheetCells(size != 0 && repeat - 1 >
                                                   std::numeric_limits<std::int64_t>::max() / size
                                      ? std::numeric_limits<std::int64_t>::max()
                                      : size * (repeat - 1));
            std::int64_t text = 0;
            for (const Span& s : _spans) text += static_cast<std::int64_t>(s.textSize);
            if (text != 0) _bounds.addText(text, repeat - 1);
        }
        const std::string_view all = _text;
        for (std::size_t i = 0; i < _cells.size(); ++i) {
            Value& v = _cells[i];
            const Span& s = _spans[i];
            if (v.kind == ValueKind::Text || v.kind == ValueKind::Error) {
                v.text = all.substr(s.textAt, s.textSize);
            }
            if (s.formulaSize != 0) v.formula = all.substr(s.formulaAt, s.formulaSize);
        }
        for (std::int64_t copy = 0; copy < repeat; ++copy) _onRow(RowValues{_row++, _cells});
    }

  private:
    // Held empty rows are counted up to just past this many: more could never be handed over.
    static constexpr std::int64_t kMostRows = ReadBounds::kMaxCells;

    struct Span {
        std::size_t textAt;
        std::size_t textSize;
        std::size_t formulaAt;
        std::size_t formulaSize;
    };

    const std::string& _name;
    const std::string& _sheet;
    ReadBounds& _bounds;
    const std::function<void(const RowValues&)>& _onRow;
    std::size_t _row = 0;
    std::vector<Value> _cells;
    std::vector<Span> _spans;
    std::string _text;
    std::int64_t _pendingCells = 0;
    std::string _pendingCellError;
    bool _hasValue = false;
    std::int64_t _pendingRows = 0;
    std::string _pendingRowError;
};

class OdsSource final : public WorkbookSource {
  public:
    OdsSource(std::shared_ptr<const ArchiveBytes> bytes, const std::string& name,
              const ReaderOptions& options)
        : _bytes(std::move(bytes)), _name(name), _options(options) {
        try {
            _list();
        } catch (const QuarnError&) {
            rethrowNamed(_name);
        }
    }

    const std::vector<SheetInfo>& sheets() const override { return _sheets; }

    void walkRows(std::size_t position,
                  const std::function<void(const RowValues&)>& onRow) override {
        // Errors of the callback leave as they are; the walk's own name the workbook.
        bool inCallback = false;
        const std::function<void(const RowValues&)> hand = [&](const RowValues& row) {
            inCallback = true;
            onRow(row);
            inCallback = false;
        };
        try {
            _walk(position, hand);
        } catch (const QuarnError&) {
            if (inCallback) throw;
            rethrowNamed(_name);
        }
    }

  private:
    std::shared_ptr<const ArchiveBytes> _bytes;
    std::string _name;
    ReaderOptions _options;
    std::vector<SheetInfo> _sheets;
    // The number-format code of each automatic cell style that names a data style, when number
    // formats are asked for.
    std::unordered_map<std::string, std::string> _dataStyles;

    void _list();
    void _walk(std::size_t position, const std::function<void(const RowValues&)>& onRow);
    void _readTable(Reader& r, int tableDepth, const std::string& sheet, ReadBounds& bounds,
                    const std::function<void(const RowValues&)>& onRow) const;
};

void OdsSource::_list() {
    ReadBounds bounds(_name, static_cast<std::size_t>(_bytes->size()), _options.limits);
    ZipArchive archive(_bytes, &bounds);
    if (contentEncrypted(archive)) {
        throw UnsupportedError(kPart +
                               ": the document is encrypted (saved with a password), "
                               "which is not read");
    }
    std::unique_ptr<PartStream> source = PartStream::open(archive, kPart);
    if (!source) {
        throw UnsupportedError(kPart +
                               ": the package has no such entry, so it is no OpenDocument "
                               "spreadsheet");
    }
    // The table styles that hide their tables, and each table's style.
    std::unordered_set<std::string> hidden;
    std::vector<std::string> tableStyles;
    OdsDataStyles dataStyles;
    source->parse([&] {
        Reader r(*source, kPart, maxToken(bounds));
        r.limitHeld(bounds);
        int styleDepth = 0;
        bool tableStyle = false;
        std::string styleName;
        for (Token t = r.next(); t != Token::End; t = r.next()) {
            if (t == Token::StartElement) {
                const std::string_view name = r.name();
                if (is(name, "table:table")) {
                    const auto tableName = r.attribute("table:name");
                    if (!tableName) raiseMissing(&r, name, "table:name");
                    bounds.addEntries("sheets", 1, static_cast<std::int64_t>(tableName->size()));
                    _sheets.push_back(
                        {std::string(*tableName), SheetKind::Worksheet, SheetVisibility::Visible});
                    const auto style = r.attribute("table:style-name");
                    tableStyles.emplace_back(style ? *style : std::string_view());
                    r.skipElement();
                } else if (_options.numberFormats && styleDepth == 0 &&
                           OdsDataStyles::isDataStyle(name)) {
                    dataStyles.read(r, bounds);
                } else if (is(name, "style:style") && styleDepth == 0) {
                    const auto styleNameAttr = r.attribute("style:name");
                    const auto family = r.attribute("style:family");
                    if (!styleNameAttr) continue;
                    styleDepth = r.depth();
                    styleName.assign(*styleNameAttr);
                    tableStyle = family && *family == "table";
                    const auto dataStyle = r.attribute("style:data-style-name");
                    if (_options.numberFormats && dataStyle && family && *family == "table-cell") {
                        bounds.addEntries(
                            "styles", 1,
                            static_cast<std::int64_t>(styleName.size() + dataStyle->size()));
                        _dataStyles.insert_or_assign(styleName, std::string(*dataStyle));
                    }
                } else if (styleDepth != 0 && tableStyle && is(name, "style:table-properties")) {
                    const auto display = r.attribute("table:display");
                    if (display && *display == "false") {
                        bounds.addEntries("styles", 1, static_cast<std::int64_t>(styleName.size()));
                        hidden.insert(styleName);
                    }
                }
            } else if (t == Token::EndElement && r.depth() == styleDepth) {
                styleDepth = 0;
            }
        }
    });
    for (auto& [cellStyle, code] : _dataStyles) code = dataStyles.code(code);
    for (std::size_t i = 0; i < _sheets.size(); ++i) {
        if (!tableStyles[i].empty() && hidden.contains(tableStyles[i])) {
            _sheets[i].visibility = SheetVisibility::Hidden;
        }
    }
}

void OdsSource::_walk(std::size_t position, const std::function<void(const RowValues&)>& onRow) {
    ReadBounds bounds(_name, static_cast<std::size_t>(_bytes->size()), _options.limits);
    ZipArchive archive(_bytes, &bounds);
    std::unique_ptr<PartStream> source = PartStream::open(archive, kPart);
    if (!source) throw FormatError(kPart + ": the package has no such entry");
    // The listing has read the whole content: its entry and its UTF-8 are sound, so an error
    // here is the walk's own and the rest of the part need not be read first.
    Reader r(*source, kPart, maxToken(bounds));
    r.limitHeld(bounds);
    std::size_t tables = 0;
    for (Token t = r.next(); t != Token::End; t = r.next()) {
        if (t != Token::StartElement || !is(r.name(), "table:table")) continue;
        if (tables++ != position) {
            r.skipElement();
            continue;
        }
        _readTable(r, r.depth(), _sheets[position].name, bounds, onRow);
        return;
    }
}

void OdsSource::_readTable(Reader& r, int tableDepth, const std::string& sheet, ReadBounds& bounds,
                           const std::function<void(const RowValues&)>& onRow) const {
    TableWalk rows(_name, sheet, bounds, onRow);
    int rowDepth = 0, cellDepth = 0, paragraphDepth = 0;
    std::int64_t rowRepeat = 1;
    std::string rowRepeatError;

    // The cell being read.
    bool cellIsText = false;
    int paragraphs = 0;
    Value cellValue;
    std::string fallback;
    std::string formula;
    bool errorType = false;
    bool typeStated = false;
    bool hasFormula = false;
    std::int64_t cellRepeat = 1;
    std::string cellRepeatError;
    ParagraphText text;

    auto refuseNested = [&r](const char* what) {
        raise<FormatError>(&r, std::string(what) +
                                   " nested in a row or a table, a shape the typed reader does "
                                   "not read");
    };

    for (;;) {
        const Token token = r.next();
        if (token == Token::Text) {
            if (paragraphDepth != 0) text.appendText(r.text());
        } else if (token == Token::StartElement) {
            const std::string_view name = r.name();
            const int depth = r.depth();
            if (paragraphDepth != 0 && takeParagraphElement(r, name, text)) continue;
            if (is(name, "table:table-cell") || is(name, "table:covered-table-cell")) {
                if (rowDepth == 0 || depth != rowDepth + 1) continue;
                cellDepth = depth;
                CellAttributes a;
                errorType = false;
                for (const auto& attr : r.attributes()) {
                    a.set(attr.name, attr.value);
                    if (is(attr.name, "calcext:value-type")) errorType = is(attr.value, "error");
                }
                cellRepeat = 1;
                cellRepeatError.clear();
                if (a.repeat) {
                    cellRepeat =
                        readRepeat(&r, "table:number-columns-repeated", *a.repeat, cellRepeatError);
                }
                formula.clear();
                if (_options.formulas && a.formula) formula.assign(*a.formula);
                hasFormula = static_cast<bool>(a.formula);
                errorType = errorType && hasFormula;
                typeStated = a.valueType && !(*a.valueType).empty();
                cellIsText = a.isText();
                cellValue = Value();
                fallback.clear();
                if (cellIsText) {
                    paragraphs = 0;
                    text.clear();
                } else {
                    cellValue = typedValue(r, name, a, fallback);
                }
                if (_options.numberFormats && a.styleName) {
                    const auto it = _dataStyles.find(std::string(*a.styleName));
                    if (it != _dataStyles.end()) cellValue.numberFormat = it->second;
                }
            } else if (is(name, "text:p")) {
                if (cellDepth == 0 || depth != cellDepth + 1 || !cellIsText) continue;
                if (paragraphs++ != 0) text.str() += '\n';
                text.beginParagraph();
                paragraphDepth = depth;
            } else if (is(name, "table:table-row")) {
                if (rowDepth != 0) refuseNested("a row");
                rowDepth = depth;
                const auto repeat = r.attribute("table:number-rows-repeated");
                rowRepeat = 1;
                rowRepeatError.clear();
                if (repeat) {
                    rowRepeat =
                        readRepeat(&r, "table:number-rows-repeated", *repeat, rowRepeatError);
                }
                rows.beginRow();
            } else if (is(name, "table:table")) {
                refuseNested("a table");
            }
        } else if (token == Token::EndElement) {
            const int depth = r.depth();
            if (paragraphDepth != 0) {
                if (depth == paragraphDepth) {
                    paragraphDepth = 0;
                } else {
                    text.endElement();
                }
            } else if (depth == cellDepth) {
                cellDepth = 0;
                if (!cellIsText) {
                    rows.addValue(cellValue, fallback, formula, cellRepeat, cellRepeatError);
                } else if (paragraphs == 0) {
                    rows.addEmpty(cellRepeat, cellRepeatError);
                } else {
                    const std::string& s = text.str();
                    cellValue.kind = errorType || (!typeStated && hasFormula && isErrorText(s))
                                         ? ValueKind::Error
                                         : ValueKind::Text;
                    rows.addValue(cellValue, s, formula, cellRepeat, cellRepeatError);
                }
            } else if (depth == rowDepth) {
                rowDepth = 0;
                rows.endRow(rowRepeat, rowRepeatError);
            } else if (depth == tableDepth) {
                return;
            }
        } else if (token == Token::End) {
            return;
        }
    }
}

}  // namespace

std::unique_ptr<WorkbookSource> openOdsSource(std::shared_ptr<const ArchiveBytes> bytes,
                                              const std::string& name,
                                              const ReaderOptions& options) {
    return std::make_unique<OdsSource>(std::move(bytes), name, options);
}

bool readIsoDate(std::string_view raw, Value& v) {
    const std::optional<ods::DateFields> f = ods::readDateFields(raw);
    if (!f) return false;
    const std::int64_t days =
        daysFromCivil(f->year, static_cast<unsigned>(f->month), static_cast<unsigned>(f->day));
    v.kind = f->hasTime ? ValueKind::DateTime : ValueKind::Date;
    v.milliseconds = days * kMsPerDay + f->hour * 3'600'000 + f->minute * 60'000 +
                     f->second * 1000 + f->micros / 1000;
    if (f->utc) v.zoneMinutes = static_cast<std::int16_t>(f->offsetMinutes);
    return true;
}

}  // namespace quarn::detail
