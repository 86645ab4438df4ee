#include "spreadsheet_decoder.h"

#include <charconv>
#include <cmath>
#include <cstdint>
#include <cstdio>

#include "../../spreadsheet.h"
#include "impl/ods_decoder.h"
#include "impl/xlsx_decoder.h"
#include "pkg_core.h"

namespace quarn {

const tsl::ordered_map<std::string, std::string>& SpreadsheetDecoder::_spreasheetExtensionMap() {
    static const tsl::ordered_map<std::string, std::string> map{
        {"ods", "application/vnd.oasis.opendocument.spreadsheet"},
        {"xlsx", "application/vnd.openxmlformats-officedocument.spreadsheetml.sheet"},
    };
    return map;
}

std::unique_ptr<SpreadsheetDecoder> SpreadsheetDecoder::decodeBytes(std::string_view bytes) {
    adviseHeapHugePages();
    auto decoder = _newSpreadsheetDecoder(std::make_shared<ZipArchive>(bytes));
    // The tables are complete: the archive and the bytes under it are no longer needed.
    decoder->_archive.reset();
    return decoder;
}

std::unique_ptr<SpreadsheetDecoder> SpreadsheetDecoder::_newSpreadsheetDecoder(
    std::shared_ptr<ZipArchive> archive) {
    if (auto mimetype = archive->read("mimetype")) {
        text::requireUtf8(*mimetype, "mimetype");
        if (*mimetype == _spreasheetExtensionMap().at("ods")) {
            return std::make_unique<OdsDecoder>(std::move(archive));
        }
    } else if (archive->contains("xl/workbook.xml")) {
        return std::make_unique<XlsxDecoder>(std::move(archive));
    }
    throw UnsupportedError("Spreadsheet format unsupported");
}

bool SpreadsheetDecoder::_isEmptyRow(const ValueRow& row) {
    for (const auto& v : row) {
        if (isPresent(v)) return false;
    }
    return true;
}

void SpreadsheetDecoder::_countFilledColumn(SpreadsheetTable& table, const ValueRow& row,
                                            const CellValue& value) {
    auto size = static_cast<std::int64_t>(row.size());
    if (isPresent(value) && size > table.maxCols) table.maxCols = size;
}

void SpreadsheetDecoder::_countFilledRow(SpreadsheetTable& table, const ValueRow& row) {
    auto size = static_cast<std::int64_t>(table.rows.size());
    if (_isNotEmptyRow(row) && size > table.maxRows) table.maxRows = size;
}

namespace {

template <typename Row, typename Fill>
void cutToRectangle(std::vector<Row>& rows, std::int64_t maxRows, std::int64_t maxCols,
                    const Fill& fill) {
    auto keepRows = static_cast<std::size_t>(maxRows);
    if (rows.size() > keepRows) rows.resize(keepRows);
    auto keepCols = static_cast<std::size_t>(maxCols);
    for (auto& row : rows) {
        if (row.size() > keepCols) {
            row.resize(keepCols);
        } else if (row.size() < keepCols) {
            row.resize(keepCols, fill);
        }
    }
}

}  // namespace

void SpreadsheetDecoder::_normalizeTable(SpreadsheetTable& table) {
    if (table.maxRows > 0 && table.maxCols > kMaxCells / table.maxRows) {
        throw FormatError("a sheet of " + std::to_string(table.maxRows) + " rows and " +
                          std::to_string(table.maxCols) + " columns holds more than the " +
                          std::to_string(kMaxCells) + " cells that can be read");
    }
    cutToRectangle(table.rows, table.maxRows, table.maxCols, CellValue{});
    cutToRectangle(table.styles, table.maxRows, table.maxCols,
                   static_cast<const CellStyle*>(nullptr));
}

char32_t _letterOnly(char32_t c) {
    if (c >= U'A' && c <= U'Z') return c;
    if (c >= U'a' && c <= U'z') return c - 32;
    return 0;
}

std::int64_t lettersToNumeric(std::string_view letters) {
    // Wraps on absurdly long texts instead of overflowing: no real reference gets near that.
    std::uint64_t result = 0;
    std::size_t i = 0;
    while (i < letters.size()) {
        char32_t c = text::nextCodePoint(letters, i);
        std::uint64_t digit = 1;
        if (c >= U'A' && c <= U'Z') digit = c - U'A' + 1;
        if (c >= U'a' && c <= U'z') digit = c - U'a' + 1;
        result = result * 26 + digit;
        // A character beyond the basic plane is two code units, each counting as one.
        if (c > 0xFFFF) result = result * 26 + 1;
    }
    return static_cast<std::int64_t>(result);
}

std::vector<std::int64_t> cellCoordsFromCellId(std::string_view cellId) {
    std::string letters;
    std::size_t i = 0;
    while (i < cellId.size()) {
        char32_t c = _letterOnly(text::nextCodePoint(cellId, i));
        if (c != 0) letters.push_back(static_cast<char>(c));
    }
    // The row text drops as many code units from the front as there were letters.
    std::size_t offset = text::utf16ToByteOffset(cellId, letters.size());
    std::int64_t row = offset != std::string_view::npos
                           ? text::parseInteger(cellId.substr(offset))
                           : text::parseInteger(text::utf16Substr(cellId, letters.size(),
                                                                  text::utf16Length(cellId)));
    return {lettersToNumeric(letters), row};
}

std::string _normalizeNewLine(std::string_view s) {
    std::string out;
    out.reserve(s.size());
    std::size_t start = 0;
    while (true) {
        std::size_t cr = s.find("\r\n", start);
        if (cr == std::string_view::npos) break;
        out.append(s.substr(start, cr - start));
        start = cr + 1;  // keep the line feed
    }
    out.append(s.substr(start));
    return out;
}

namespace {

// The text of a real exactly as text::formatReal gives it, taken the short way for the reals a
// sheet mostly holds: those written with a few decimals (12.5, 0.25, -1999.99). formatReal
// writes the fewest digits that read back as the same double. Here they are found by scaling by
// 10^k for k = 0, 1, 2, ... and rounding to an integer m until m / 10^k reads back as the
// value. Below 2^50 after scaling, a double's spacing is under a quarter of 10^-k, so the
// rounding finds the one integer that can do so and no other k-decimal text reads back as the
// value: the first k gives formatReal's digits, with its last decimal never a zero. Everything
// else (more decimals, very large or very small magnitudes) takes the general way.
std::string realText(double v) {
    static constexpr double kPowers[] = {1, 1e1, 1e2, 1e3, 1e4, 1e5, 1e6};
    constexpr int kMaxDecimals = 6;
    const double a = std::fabs(v);
    if (!(a >= 1e-5 && a < 0x1p50)) return text::formatReal(v);
    for (int k = 0; k <= kMaxDecimals; ++k) {
        const double scaled = a * kPowers[k];
        if (scaled >= 0x1p50) break;
        // Exact: below 2^50 the spacing of doubles is at most 1/8, so adding a half is exact.
        const auto m = static_cast<std::uint64_t>(scaled + 0.5);
        // An integer below 2^53 divided by an exact power of ten: the correctly rounded double
        // of the decimal m / 10^k, as reading its text gives.
        if (static_cast<double>(m) / kPowers[k] != a) continue;
        char buf[48];
        char* p = buf;
        if (v < 0) *p++ = '-';
        const auto scale = static_cast<std::uint64_t>(kPowers[k]);
        p = std::to_chars(p, buf + sizeof buf, m / scale).ptr;
        *p++ = '.';
        if (k == 0) {
            *p++ = '0';
        } else {
            std::uint64_t fraction = m % scale;
            for (int i = k - 1; i >= 0; --i) {
                p[i] = static_cast<char>('0' + fraction % 10);
                fraction /= 10;
            }
            p += k;
        }
        return std::string(buf, p);
    }
    return text::formatReal(v);
}

// Appends the text of a value to a row of the sheet, made in its place; a text value is moved.
void appendValueText(Row& row, CellValue& value) {
    struct Visitor {
        Row& row;
        void operator()(std::monostate) const { row.emplace_back(); }
        void operator()(std::string& s) const { row.push_back(std::move(s)); }
        void operator()(std::int64_t v) const {
            char buf[24];
            auto res = std::to_chars(buf, buf + sizeof buf, v);
            row.emplace_back(buf, res.ptr);
        }
        void operator()(double v) const { row.push_back(realText(v)); }
        void operator()(bool v) const { row.emplace_back(v ? "true" : "false"); }
    };
    std::visit(Visitor{row}, value);
}

// Turns one decoded table into a sheet, freeing each table row once it has been converted so
// that the table and the sheet never hold all cells at once.
std::shared_ptr<Sheet> tableToSheet(SpreadsheetTable& table) {
    // A workbook uses a handful of styles: a short list beats hashing a million times.
    std::vector<std::pair<const CellStyle*, Style>> styleOf;
    auto toStyle = [&](const CellStyle* cs) -> Style {
        if (cs == nullptr) return Style();
        for (const auto& [key, style] : styleOf) {
            if (key == cs) return style;
        }
        Style::Props props;
        props.fontColor = cs->foreground();
        props.backgroundColor = cs->background();
        styleOf.emplace_back(cs, Style(props));
        return styleOf.back().second;
    };

    auto rowCount = static_cast<std::size_t>(table.maxRows);
    auto colCount = static_cast<std::size_t>(table.maxCols);
    std::vector<Row> data;
    std::vector<StyleRow> styles;
    data.reserve(rowCount);
    styles.reserve(rowCount);
    for (std::size_t i = 0; i < rowCount; ++i) {
        ValueRow values;
        if (i < table.rows.size()) values = std::move(table.rows[i]);
        CellStyleRow cellStyles;
        if (i < table.styles.size()) cellStyles = std::move(table.styles[i]);

        Row& textRow = data.emplace_back();
        StyleRow& styleRow = styles.emplace_back();
        textRow.reserve(colCount);
        styleRow.reserve(colCount);
        for (std::size_t j = 0; j < colCount; ++j) {
            styleRow.push_back(toStyle(j < cellStyles.size() ? cellStyles[j] : nullptr));
            if (j < values.size()) {
                appendValueText(textRow, values[j]);
            } else {
                textRow.emplace_back();
            }
        }
    }
    table.rows = {};
    table.styles = {};
    return std::make_shared<Sheet>(std::move(data), std::move(styles));
}

}  // namespace

void Spreadsheet::_parseWithSpreadsheetDecoder(std::shared_ptr<const std::string> bytes) {
    std::unique_ptr<SpreadsheetDecoder> decoder = SpreadsheetDecoder::decodeBytes(*bytes);
    // A file's bytes go before the sheets are built; bytes held in memory stay with the workbook.
    bytes.reset();
    for (auto it = decoder->tables().begin(); it != decoder->tables().end(); ++it) {
        sheets.insert_or_assign(it->first, tableToSheet(it.value()));
    }
}

}  // namespace quarn
