#include "xlsx_decoder.h"

#include <string.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <mutex>
#include <pugixml.hpp>

#include "../../../parallel/join_room.h"
#include "../../../parallel/read_alone.h"
#include "../../../store/arena_pool.h"
#include "../archive/part_stream.h"
#include "../calendar/civil_date.h"
#include "../calendar/short_text.h"
#include "../xml/xml_reader.h"
#include "../xml/xml_tree.h"
#include "pkg_core.h"

namespace quarn {

namespace {

using xml::firstDescendant;
using xml::forEachDescendant;
using xml::XmlReader;
using Token = XmlReader::Token;

// Relationship namespace of office documents, transitional form.
constexpr std::string_view kRelNs =
    "http://schemas.openxmlformats.org/officeDocument/2006/relationships";

constexpr const char* kRelsPart = "xl/_rels/workbook.xml.rels";
constexpr const char* kWorkbookPart = "xl/workbook.xml";

// The parts read whole as document trees (relationships, workbook, styles) may hold at most this
// much: a tree costs several times its part's bytes. Producers write these parts in kilobytes; a
// workbook with tens of thousands of cell formats and fonts stays within a few MiB.
constexpr std::uint64_t kMaxTreePartBytes = std::uint64_t{32} << 20;
// Within those bytes, a tree costs some 64 bytes per element and 40 per attribute, so a part of
// empty elements would cost 16 times its size. Tags and attributes ('<' and '=', an upper bound)
// are counted before parsing: a styles part of 64,000 cell formats with their fonts, fills and
// borders, as many as a producer writes, holds well under this many.
constexpr std::size_t kMaxTreeMarkup = 4'000'000;

// Each sheet costs its table, its store and a read of its worksheet, some kilobytes even when
// empty, and several sheets may name one worksheet. Producers stop well below this many.
constexpr std::int64_t kMaxSheets = 16384;

// The format's own limits; a reference beyond them would make us fill millions of gap cells.
constexpr std::int64_t kMaxRows = 1048576;
constexpr std::int64_t kMaxColumns = 16384;

// Throws naming the part when the bytes are not UTF-8; the check skips ASCII a word at a time.
void requireUtf8(const std::string& bytes, const std::string& part) {
    if (!text::isValidUtf8(bytes)) text::requireUtf8(bytes, part);
}

// The bytes of a part read as a document tree, or nullopt when there is none.
std::optional<std::string> readTreePart(const ZipArchive& archive, const std::string& part) {
    return archive.read(part, kMaxTreePartBytes);
}

// How many of `c` the bytes hold, stopping once past `limit`.
std::size_t countUpTo(const std::string& bytes, char c, std::size_t limit) {
    std::size_t count = 0;
    const char* p = bytes.data();
    const char* const end = p + bytes.size();
    while (count <= limit &&
           (p = static_cast<const char*>(std::memchr(p, c, static_cast<std::size_t>(end - p))))) {
        ++count;
        ++p;
    }
    return count;
}

std::unique_ptr<pugi::xml_document> parseTree(const std::string& bytes, const std::string& part) {
    requireUtf8(bytes, part);
    const std::size_t tags = countUpTo(bytes, '<', kMaxTreeMarkup);
    if (tags > kMaxTreeMarkup ||
        countUpTo(bytes, '=', kMaxTreeMarkup - tags) > kMaxTreeMarkup - tags) {
        throw FormatError(part + ": more than " + std::to_string(kMaxTreeMarkup) +
                          " tags and attributes, more than such a part may hold");
    }
    auto doc = std::make_unique<pugi::xml_document>();
    // Whitespace-only text, comments and processing instructions are kept so that "has no child
    // node" means what it says; line ends are left as written.
    const unsigned options =
        (pugi::parse_default | pugi::parse_ws_pcdata | pugi::parse_comments | pugi::parse_pi) &
        ~pugi::parse_eol;
    pugi::xml_parse_result result =
        doc->load_buffer(bytes.data(), bytes.size(), options, pugi::encoding_utf8);
    if (!result) {
        throw FormatError(part + ": XML is not well-formed: " + result.description() + " (offset " +
                          std::to_string(result.offset) + ")");
    }
    return doc;
}

// Calls fn for every direct child element named `name`, in order. (A processing instruction
// carries a name too, so names alone do not tell elements.)
template <typename Fn>
void forEachChild(const pugi::xml_node& parent, const char* name, Fn fn) {
    for (pugi::xml_node n = parent.first_child(); n; n = n.next_sibling()) {
        if (n.type() == pugi::node_element && std::strcmp(n.name(), name) == 0) fn(n);
    }
}

// An attribute's text, where an absent attribute reads as "null".
std::string attributeText(const pugi::xml_node& node, const char* name) {
    pugi::xml_attribute a = node.attribute(name);
    return a ? std::string(a.value()) : std::string("null");
}

// The value of the attribute with local name `local` in namespace `uri`, resolving prefixes
// through the xmlns declarations in scope.
std::optional<std::string> namespacedAttribute(const pugi::xml_node& node, std::string_view local,
                                               std::string_view uri) {
    for (pugi::xml_attribute a : node.attributes()) {
        std::string_view name = a.name();
        std::size_t colon = name.find(':');
        if (colon == std::string_view::npos || name.substr(colon + 1) != local) continue;
        std::string_view prefix = name.substr(0, colon);
        if (prefix == "xmlns") continue;
        std::string declaration = "xmlns:" + std::string(prefix);
        for (pugi::xml_node n = node; n; n = n.parent()) {
            if (pugi::xml_attribute d = n.attribute(declaration.c_str())) {
                if (d.value() == uri) return std::string(a.value());
                break;
            }
        }
    }
    return std::nullopt;
}

// A cell's text with its escapes decoded. An escaped carriage return stays: it is part of the
// cell's text, unlike a line end of the XML.
std::string cellText(std::string_view raw) {
    if (raw.find("_x") == std::string_view::npos) return std::string(raw);
    return XlsxDecoder::decodeEscapes(raw);
}

int hexDigit(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// The code unit of an escape "_xHHHH_" at s[i], or -1.
int escapeAt(std::string_view s, std::size_t i) {
    if (i + 7 > s.size() || s[i] != '_' || s[i + 1] != 'x' || s[i + 6] != '_') return -1;
    int unit = 0;
    for (std::size_t k = i + 2; k < i + 6; ++k) {
        int d = hexDigit(s[k]);
        if (d < 0) return -1;
        unit = unit * 16 + d;
    }
    return unit;
}

// Serial numbers to calendar texts.
constexpr std::int64_t kMsPerDay = 86400000;
constexpr std::int64_t kDaysFrom1970To18991230 = -25569;

std::int64_t floorDiv(std::int64_t a, std::int64_t b) {
    std::int64_t q = a / b;
    if ((a % b != 0) && ((a < 0) != (b < 0))) --q;
    return q;
}

// Milliseconds of a serial day number: exact for integers, rounded half away from zero for reals.
std::int64_t serialMilliseconds(const text::Number& number) {
    if (const auto* i = std::get_if<std::int64_t>(&number)) {
        std::int64_t ms;
        if (__builtin_mul_overflow(*i, kMsPerDay, &ms)) {
            throw FormatError("date or time value out of range: " + std::to_string(*i));
        }
        return ms;
    }
    const double d = std::get<double>(number);
    const double product = d * 24 * 3600 * 1000;
    if (!std::isfinite(product) || std::fabs(product) >= 9.2e18) {
        throw FormatError("date or time value out of range: " + text::formatReal(d));
    }
    return static_cast<std::int64_t>(std::round(product));
}

void appendClock(ShortText& out, std::int64_t msOfDay) {
    out.padded(static_cast<std::uint64_t>(msOfDay / 3600000), 2);
    out.push(':');
    out.padded(static_cast<std::uint64_t>(msOfDay / 60000 % 60), 2);
    out.push(':');
    out.padded(static_cast<std::uint64_t>(msOfDay / 1000 % 60), 2);
}

XlsxDecoder::NumberKind kindById(std::int64_t id) {
    using K = XlsxDecoder::NumberKind;
    if ((id >= 14 && id <= 17) || id == 22) return K::DateTime;
    if ((id >= 18 && id <= 21) || id == 45 || id == 47) return K::Time;
    if (id == 46) return K::ElapsedTime;
    return K::Number;
}

// An integer by the system's rule, taking the common form the short way.
std::optional<std::int64_t> readInteger(std::string_view s) {
    std::int64_t value;
    if (text::readPlainInteger(s, value)) return value;
    return text::tryParseInteger(s);
}

}  // namespace

const std::vector<std::string>& XlsxDecoder::defaultPalette() {
    static const std::vector<std::string> palette{
        "FF000000", "FFFFFFFF", "FFFF0000", "FF00FF00", "FF0000FF", "FFFFFF00", "FFFF00FF",
        "FF00FFFF", "FF000000", "FFFFFFFF", "FFFF0000", "FF00FF00", "FF0000FF", "FFFFFF00",
        "FFFF00FF", "FF00FFFF", "FF800000", "FF008000", "FF000080", "FF808000", "FF800080",
        "FF008080", "FFC0C0C0", "FF808080", "FF9999FF", "FF993366", "FFFFFFCC", "FFCCFFFF",
        "FF660066", "FFFF8080", "FF0066CC", "FFCCCCFF", "FF000080", "FFFF00FF", "FFFFFF00",
        "FF00FFFF", "FF800080", "FF800000", "FF008080", "FF0000FF", "FF00CCFF", "FFCCFFFF",
        "FFCCFFCC", "FFFFFF99", "FF99CCFF", "FFFF99CC", "FFCC99FF", "FFFFCC99", "FF3366FF",
        "FF33CCCC", "FF99CC00", "FFFFCC00", "FFFF9900", "FFFF6600", "FF666699", "FF969696",
        "FF003366", "FF339966", "FF003300", "FF333300", "FF993300", "FF993366", "FF333399",
        "FF333333",
    };
    return palette;
}

std::string XlsxDecoder::dateTimeText(const text::Number& number) {
    const std::int64_t ms = serialMilliseconds(number);
    const std::int64_t days = floorDiv(ms, kMsPerDay);
    const std::int64_t msOfDay = ms - days * kMsPerDay;
    const CivilDate date = civilFromDays(days + kDaysFrom1970To18991230);
    ShortText out;
    if (date.year >= 0 && date.year <= 9999) {
        out.padded(static_cast<std::uint64_t>(date.year), 4);
    } else {
        // Expanded years as ISO 8601 writes them: a sign and at least six digits.
        out.push(date.year < 0 ? '-' : '+');
        out.padded(static_cast<std::uint64_t>(date.year < 0 ? -date.year : date.year), 6);
    }
    out.push('-');
    out.padded(date.month, 2);
    out.push('-');
    out.padded(date.day, 2);
    out.push('T');
    appendClock(out, msOfDay);
    out.push('.');
    out.padded(static_cast<std::uint64_t>(msOfDay % 1000), 3);
    return out.str();
}

std::string XlsxDecoder::timeText(const text::Number& number) {
    const std::int64_t ms = serialMilliseconds(number);
    ShortText out;
    appendClock(out, ms - floorDiv(ms, kMsPerDay) * kMsPerDay);
    return out.str();
}

std::string XlsxDecoder::elapsedTimeText(const text::Number& number) {
    const std::int64_t ms = serialMilliseconds(number);
    ShortText out;
    if (ms < 0) out.push('-');
    // |ms| fits: serialMilliseconds keeps it well inside the 64-bit range.
    appendClock(out, ms < 0 ? -ms : ms);
    return out.str();
}

std::string XlsxDecoder::decodeEscapes(std::string_view s) {
    std::string out;
    out.reserve(s.size());
    std::size_t i = 0;
    while (i < s.size()) {
        std::size_t p = s.find("_x", i);
        if (p == std::string_view::npos) break;
        out.append(s.substr(i, p - i));
        int unit = escapeAt(s, p);
        if (unit < 0) {
            out.append("_x");
            i = p + 2;
            continue;
        }
        i = p + 7;
        char32_t c = static_cast<char32_t>(unit);
        if (unit >= 0xD800 && unit <= 0xDBFF) {
            int low = escapeAt(s, i);
            if (low >= 0xDC00 && low <= 0xDFFF) {
                c = 0x10000 + ((static_cast<char32_t>(unit) - 0xD800) << 10) +
                    (static_cast<char32_t>(low) - 0xDC00);
                i += 7;
            } else {
                c = 0xFFFD;
            }
        } else if (unit >= 0xDC00 && unit <= 0xDFFF) {
            c = 0xFFFD;
        }
        text::appendUtf8(out, c);
    }
    out.append(s.substr(i));
    return out;
}

XlsxDecoder::XlsxDecoder(std::shared_ptr<ZipArchive> archive, ReadBounds* bounds, unsigned threads)
    : SpreadsheetDecoder(std::move(archive), bounds, threads) {
    _bounds->addEntries("ZIP entries", _archive->entryCount());
    _parseRelations();
    _loadStyles();
    _parseFormattingIndexes();
    _parseNumberFormatting();
    _parseColors();
    _parsePatternFills();
    _parseCellStyleDefinitions();
    _styles.reset();
    _initNumberKinds();
    _parseSharedStrings();
    _parseContent();
}

XlsxDecoder::~XlsxDecoder() = default;

// ---- Relationships and styles ----

void XlsxDecoder::_parseRelations() {
    auto bytes = readTreePart(*_archive, kRelsPart);
    if (!bytes) return;
    auto doc = parseTree(*bytes, kRelsPart);
    const std::string stylesType = std::string(kRelNs) + "/styles";
    const std::string worksheetType = std::string(kRelNs) + "/worksheet";
    const std::string sharedStringsType = std::string(kRelNs) + "/sharedStrings";
    forEachDescendant(*doc, "Relationship", [&](const pugi::xml_node& rel) {
        pugi::xml_attribute target = rel.attribute("Target");
        _bounds->addEntries("relationships", 1,
                            static_cast<std::int64_t>(std::strlen(target.value())));
        pugi::xml_attribute type = rel.attribute("Type");
        if (!type) return;
        std::optional<std::string> targetText;
        if (target) targetText = target.value();
        if (stylesType == type.value()) {
            _stylesTarget = targetText;
        } else if (sharedStringsType == type.value()) {
            _sharedStringsTarget = targetText;
        } else if (worksheetType == type.value()) {
            pugi::xml_attribute id = rel.attribute("Id");
            if (!id || !target) {
                throw StateError(std::string(kRelsPart) + ": worksheet relationship without " +
                                 (id ? "'Target'" : "'Id'"));
            }
            _worksheetTargets.insert_or_assign(id.value(), target.value());
        }
    });
}

void XlsxDecoder::_loadStyles() {
    if (!_stylesTarget) return;
    _stylesPart = "xl/" + *_stylesTarget;
    auto bytes = readTreePart(*_archive, _stylesPart);
    if (!bytes) return;
    _styles = parseTree(*bytes, _stylesPart);
    // Fonts give no colour to a cell and are not read, but they are a table the file declares.
    if (pugi::xml_node fonts = firstDescendant(*_styles, "fonts")) {
        forEachChild(fonts, "font",
                     [&](const pugi::xml_node&) { _bounds->addEntries("fonts", 1); });
    }
}

void XlsxDecoder::_parseFormattingIndexes() {
    if (!_styles) return;
    pugi::xml_node cellXfs = firstDescendant(*_styles, "cellXfs");
    if (!cellXfs) throw StateError(_stylesPart + ": No element 'cellXfs'");
    forEachChild(cellXfs, "xf", [&](const pugi::xml_node& xf) {
        _bounds->addEntries("cell formats", 1);
        pugi::xml_attribute id = xf.attribute("numFmtId");
        if (!id) {
            _xfNumberFormatIds.push_back(0);
            return;
        }
        auto value = text::tryParseInteger(id.value());
        if (!value) {
            throw FormatError(_stylesPart + ": cellXfs: invalid numFmtId \"" + id.value() + "\"");
        }
        _xfNumberFormatIds.push_back(*value);
    });
}

void XlsxDecoder::_parseNumberFormatting() {
    if (!_styles) return;
    pugi::xml_node numFmts = firstDescendant(*_styles, "numFmts");
    if (!numFmts) return;
    forEachChild(numFmts, "numFmt", [&](const pugi::xml_node& numFmt) {
        _bounds->addEntries(
            "number formats", 1,
            static_cast<std::int64_t>(std::strlen(numFmt.attribute("formatCode").value())));
        pugi::xml_attribute id = numFmt.attribute("numFmtId");
        if (!id) return;
        auto value = text::tryParseInteger(id.value());
        if (!value) {
            throw FormatError(_stylesPart + ": numFmts: invalid numFmtId \"" + id.value() + "\"");
        }
        _customNumberFormats.insert_or_assign(*value, attributeText(numFmt, "formatCode"));
    });
}

void XlsxDecoder::_parseColors() {
    _indexedColors.clear();
    if (_styles) {
        if (pugi::xml_node indexed = firstDescendant(*_styles, "indexedColors")) {
            forEachChild(indexed, "rgbColor", [&](const pugi::xml_node& rgb) {
                std::string colour = attributeText(rgb, "rgb");
                _bounds->addEntries("colours", 1, static_cast<std::int64_t>(colour.size()));
                _indexedColors.push_back(std::move(colour));
            });
        }
    }
    const auto& defaults = defaultPalette();
    if (_indexedColors.empty()) {
        _indexedColors = defaults;
    } else if (_indexedColors.size() < defaults.size()) {
        // A short palette extends the default one: its entries sit at 64 and up.
        _indexedColors.insert(_indexedColors.begin(), defaults.begin(), defaults.end());
    }
}

void XlsxDecoder::_parsePatternFills() {
    if (!_styles) return;
    forEachDescendant(*_styles, "patternFill", [&](const pugi::xml_node& fill) {
        _bounds->addEntries("fills", 1);
        if (!fill.first_child()) {
            _fillBackgrounds.push_back(attributeText(fill, "patternType"));
            return;
        }
        forEachChild(fill, "bgColor", [&](const pugi::xml_node& bg) {
            std::string rgb = attributeText(bg, "rgb");
            if (rgb != "null") {
                _fillBackgrounds.push_back(std::move(rgb));
                return;
            }
            std::string ix = attributeText(bg, "indexed");
            if (ix == "null") {
                _fillBackgrounds.push_back(std::move(ix));
                return;
            }
            std::int64_t n = text::tryParseInteger(ix).value_or(-1);
            if (n >= 0 && n < static_cast<std::int64_t>(_indexedColors.size())) {
                _fillBackgrounds.push_back(_indexedColors[static_cast<std::size_t>(n)]);
            } else {
                _fillBackgrounds.push_back(std::move(ix));
            }
        });
    });
}

namespace {

// The lenient index of a style attribute: absent 0, an integer its value, "true" (any case) 1,
// anything else 0.
std::int64_t lenientIndex(const pugi::xml_node& xf, const char* name) {
    pugi::xml_attribute a = xf.attribute(name);
    if (!a) return 0;
    std::string_view value = text::trim(a.value());
    if (auto n = text::tryParseInteger(value)) return *n;
    return StringExtension::equalsIgnoreCase(value, "true") ? 1 : 0;
}

}  // namespace

std::int64_t XlsxDecoder::_getColorIndex(const pugi::xml_node& xf) const {
    return lenientIndex(xf, "fillId");
}

std::int64_t XlsxDecoder::_getFontIndex(const pugi::xml_node& xf) const {
    return lenientIndex(xf, "fontId");
}

void XlsxDecoder::_parseCellStyleDefinitions() {
    if (!_styles) return;
    if (!firstDescendant(*_styles, "cellStyleXfs")) return;
    pugi::xml_node cellXfs = firstDescendant(*_styles, "cellXfs");
    forEachChild(cellXfs, "xf", [&](const pugi::xml_node& xf) {
        // Fonts give no colour to a cell; only a negative font index is refused.
        std::int64_t font = _getFontIndex(xf);
        if (font < 0) {
            throw RangeError(_stylesPart + ": cellXfs: font index " + std::to_string(font) +
                             " is below zero");
        }
        std::int64_t fill = _getColorIndex(xf);
        if (fill < 0) {
            throw RangeError(_stylesPart + ": cellXfs: fill index " + std::to_string(fill) +
                             " is below zero");
        }
        std::string background = "FFFFFFFF";
        if (fill < static_cast<std::int64_t>(_fillBackgrounds.size())) {
            background = _fillBackgrounds[static_cast<std::size_t>(fill)];
        } else if (fill < static_cast<std::int64_t>(_indexedColors.size())) {
            background = _indexedColors[static_cast<std::size_t>(fill)];
        }
        if (background == "none" || background.empty() || StringExtension::isInteger(background)) {
            background = "FFFFFFFF";
        }
        _cellStyles.push_back(_cellStylePool.intern("FF000000", background));
    });
}

void XlsxDecoder::_initNumberKinds() {
    _xfKinds.clear();
    _xfKinds.reserve(_xfNumberFormatIds.size());
    for (std::int64_t id : _xfNumberFormatIds) {
        NumberKind kind = kindById(id);
        auto code = _customNumberFormats.find(id);
        if (code != _customNumberFormats.end()) {
            const std::string& c = code->second;
            if (c == "General") {
                kind = NumberKind::Number;
            } else if (c == "0.0") {
                kind = NumberKind::OneDecimal;
            } else if (c == "@") {
                kind = NumberKind::Text;
            } else if (c == "dd/mm/yy" || c == "dd/mm/yyyy") {
                kind = NumberKind::DateTime;
            } else if (c == "hh:mm:ss") {
                kind = NumberKind::Time;
            } else if (c.find("#0") != std::string::npos) {
                kind = NumberKind::Number;
            }
        }
        _xfKinds.push_back(kind);
    }
}

// ---- Shared strings ----

// The longest token a streamed part may hold: no cell text or shared string can be longer than
// the read's text bound, so a longer one ends the read while it is gathered, not after.
std::size_t XlsxDecoder::_maxToken() const {
    return static_cast<std::size_t>(std::min<std::uint64_t>(
        ZipArchive::largestEntry(), static_cast<std::uint64_t>(_bounds->textLimit())));
}

void XlsxDecoder::_parseSharedStrings() {
    if (!_sharedStringsTarget) return;
    const std::string part = "xl/" + *_sharedStringsTarget;
    auto source = PartStream::open(*_archive, part);
    if (!source) return;
    _part = part;
    source->parse([&] {
        XmlReader reader(*source, part, _maxToken());
        Token t;
        while ((t = reader.next()) != Token::End) {
            if (t != Token::StartElement) continue;
            if (reader.name() == "si") {
                _parseSharedString(reader);
            } else if (reader.name() == "sst" && _sharedStrings.empty()) {
                // A count that the part cannot hold is not trusted for the reservation.
                if (auto count = reader.attribute("uniqueCount")) {
                    if (auto n = text::tryParseInteger(*count); n && *n > 0) {
                        const std::int64_t room = _bounds->entryLimit() - _bounds->entries();
                        _sharedStrings.reserve(std::min<std::size_t>(
                            {static_cast<std::size_t>(*n), source->size() / 16,
                             static_cast<std::size_t>(std::max<std::int64_t>(room, 0))}));
                    }
                }
            }
        }
    });
    _part = {};
}

// Reads an `si` element to its end, appending one text to `_sharedStrings`: the texts of the `t`
// elements below it, phonetic runs left out. An `si` inside it, which no writer makes, is a
// string of its own after it, and its texts count for both.
void XlsxDecoder::_parseSharedString(XmlReader& reader) {
    _openStrings.clear();
    _siTexts.resize(1);
    _siTexts[0].clear();
    _openStrings.push_back({reader.depth(), 0});
    while (!_openStrings.empty()) {
        const Token t = reader.next();
        if (t == Token::EndElement) {
            if (reader.depth() == _openStrings.back().depth) _openStrings.pop_back();
        } else if (t == Token::StartElement) {
            if (reader.name() == "t") {
                if (_openStrings.size() == 1) {
                    _runReader.read(reader, _siTexts[_openStrings[0].index]);
                } else {
                    _nestedText.clear();
                    _runReader.read(reader, _nestedText);
                    for (const OpenRun& open : _openStrings) _siTexts[open.index] += _nestedText;
                }
            } else if (reader.name() == "rPh") {
                reader.skipElement();
            } else if (reader.name() == "si") {
                _openStrings.push_back({reader.depth(), _siTexts.size()});
                _siTexts.emplace_back();
            }
        }
    }
    for (const std::string& text : _siTexts) {
        _bounds->addEntries("shared strings", 1, static_cast<std::int64_t>(text.size()));
        _sharedStrings.push_back(_sharedStringArena->add(text));
    }
}

// Reads a `t` element to its end, appending its own text (its text nodes, each with CR LF made
// LF; CDATA and child elements add nothing) and then the texts of the `t` elements inside it, in
// the order they start: each is a run of its own, as the elements named `t` below a string are.
// No writer nests them; phonetic runs inside are left out. Each run has its escapes decoded.
void XlsxDecoder::RunReader::read(XmlReader& reader, std::string& out) {
    // The element's own text goes straight to `out`, so that a long text is not copied once more
    // on its way; only nested runs, which no writer makes, are gathered apart.
    constexpr std::size_t kOwnRun = SIZE_MAX;
    const std::size_t start = out.size();
    _runs.clear();
    _openRuns.clear();
    _openRuns.push_back({reader.depth(), kOwnRun});
    while (!_openRuns.empty()) {
        const Token t = reader.next();
        if (t == Token::Text) {
            if (reader.depth() == _openRuns.back().depth) {
                const std::size_t index = _openRuns.back().index;
                text::appendNormalizedNewLines(index == kOwnRun ? out : _runs[index],
                                               reader.text());
            }
        } else if (t == Token::StartElement) {
            if (reader.name() == "t") {
                _runs.emplace_back();
                _openRuns.push_back({reader.depth(), _runs.size() - 1});
            } else if (reader.name() == "rPh") {
                reader.skipElement();
            }
        } else if (t == Token::EndElement && reader.depth() == _openRuns.back().depth) {
            _openRuns.pop_back();
        }
    }
    if (out.find("_x", start) != std::string::npos) {
        std::string own = decodeEscapes(std::string_view(out).substr(start));
        out.resize(start);
        out.append(own);
    }
    for (const std::string& run : _runs) {
        if (run.find("_x") == std::string::npos) {
            out.append(run);
        } else {
            out.append(cellText(run));
        }
    }
}

// ---- Workbook and worksheets ----

void XlsxDecoder::_parseContent() {
    auto bytes = readTreePart(*_archive, kWorkbookPart);
    if (!bytes) throw StateError(std::string(kWorkbookPart) + ": part missing");
    auto doc = parseTree(*bytes, kWorkbookPart);
    bytes.reset();
    // All sheets are counted before the first is read.
    std::int64_t sheets = 0;
    forEachDescendant(*doc, "sheet", [&](const pugi::xml_node& sheet) {
        if (++sheets > kMaxSheets) {
            throw FormatError(std::string(kWorkbookPart) + ": more than " +
                              std::to_string(kMaxSheets) +
                              " sheets, more than a workbook may hold");
        }
        _bounds->addEntries(
            "sheets", 1, static_cast<std::int64_t>(std::strlen(sheet.attribute("name").value())));
    });
    std::vector<pugi::xml_node> nodes;
    forEachDescendant(*doc, "sheet", [&](const pugi::xml_node& sheet) { nodes.push_back(sheet); });
    if (_workers.parallel() && nodes.size() > 1) {
        _parseTablesSideBySide(nodes);
        return;
    }
    for (const pugi::xml_node& sheet : nodes) _parseTable(sheet);
}

bool XlsxDecoder::_getSheetPart(const pugi::xml_node& sheet, std::string& name,
                                std::string& part) const {
    pugi::xml_attribute nameAttr = sheet.attribute("name");
    if (!nameAttr) return false;
    auto id = namespacedAttribute(sheet, "id", kRelNs);
    if (!id) return false;
    auto target = _worksheetTargets.find(*id);
    if (target == _worksheetTargets.end()) return false;
    name = text::trim(nameAttr.value());
    const std::string& targetText = target->second;
    part = !targetText.empty() && targetText[0] == '/' ? targetText.substr(1) : "xl/" + targetText;
    return true;
}

// What the joining of a piece's rows needs to know of each row to place it as the reading on one
// thread would have: its number, whether it holds a value, and what was counted while it was
// read (its cells before an empty row was dropped, and the bytes of its texts).
struct XlsxDecoder::RowNote {
    std::int64_t number;
    bool filled;
    std::int64_t cells;
    std::int64_t text;
};

// Reads the rows of one worksheet, or of one piece of it, into a table. The workbook's shared
// strings and styles are only read, so several readers may work on one decoder at once; all that
// changes while reading is here.
class XlsxDecoder::RowReader {
  public:
    RowReader(const XlsxDecoder& book, std::string_view part) : _book(book), _part(part) {}

    // Reads a piece: each row is ended as it stands (no gap rows before it; one without a value
    // left empty) and noted in `notes`, with what it counted in `bounds`, the piece's own.
    void noteRows(std::vector<RowNote>* notes, const ReadBounds* bounds) {
        _notes = notes;
        _bounds = bounds;
    }

    // Reads the worksheet element and the rows of its sheetData.
    void parseWorksheet(XmlReader& reader, SpreadsheetTable& table);

  private:
    void _parseRow(XmlReader& reader, SpreadsheetTable& table);
    void _parseCell(XmlReader& reader, SpreadsheetTable& table);
    CellValue _parseNumericCell(std::int64_t styleIndex, bool hasStyle);
    std::int64_t _getRowNumber(std::string_view r) const;
    std::int64_t _getCellNumber(std::string_view r) const;

    // The part, row and cell being read.
    std::string _where() const {
        std::string where(_part);
        if (!_rowRef.empty()) where += ": row " + std::string(_rowRef);
        if (!_cellRef.empty()) where += ": cell " + std::string(_cellRef);
        return where;
    }
    template <typename Error>
    [[noreturn]] void _fail(const std::string& message) const {
        throw Error(_where() + ": " + message);
    }

    // A copy of an attribute value used past its tag, whose views end with the token.
    // References, types and style indexes fit the bytes inside.
    class KeptText {
      public:
        std::string_view keep(std::string_view value) {
            if (value.size() <= sizeof _short) {
                std::memcpy(_short, value.data(), value.size());
                return {_short, value.size()};
            }
            _long.assign(value);
            return _long;
        }

      private:
        char _short[24];
        std::string _long;
    };

    const XlsxDecoder& _book;
    std::string_view _part;
    std::string_view _rowRef;
    std::string_view _cellRef;
    // Scratch texts reused for every cell.
    std::string _vText;
    KeptText _rowRefText, _cellRefText, _cellTypeText, _cellStyleText;
    RunReader _runReader;
    // Whether the table keeps the shared strings' arena already.
    bool _keepsSharedStrings = false;
    // Reading a piece: the notes of its rows and its bounds.
    std::vector<RowNote>* _notes = nullptr;
    const ReadBounds* _bounds = nullptr;
};

void XlsxDecoder::_parseTable(const pugi::xml_node& sheet, ZipArchive::Count counted) {
    pugi::xml_attribute nameAttr = sheet.attribute("name");
    if (!nameAttr) throw StateError(std::string(kWorkbookPart) + ": sheet without 'name'");
    const std::string name(text::trim(nameAttr.value()));
    auto id = namespacedAttribute(sheet, "id", kRelNs);
    if (!id) {
        throw StateError(std::string(kWorkbookPart) + ": sheet '" + name +
                         "' without relationship id");
    }
    auto target = _worksheetTargets.find(*id);
    if (target == _worksheetTargets.end()) {
        throw StateError(std::string(kWorkbookPart) + ": sheet '" + name +
                         "': no worksheet relationship '" + *id + "'");
    }
    const std::string& targetText = target->second;
    const std::string part =
        !targetText.empty() && targetText[0] == '/' ? targetText.substr(1) : "xl/" + targetText;

    // The part counts once against the inflated bytes, however often it is opened for this sheet.
    auto open = [&](ZipArchive::Count count) {
        auto source = PartStream::open(*_archive, part, count);
        if (!source) throw StateError(part + ": worksheet part missing (sheet '" + name + "')");
        return source;
    };
    SpreadsheetTable table = _newTable();
    auto source = open(counted);
    bool done = false;
    if (_workers.parallel() && source->size() >= chunking().from) {
        // A large worksheet is read in pieces on several threads. A shape that the pieces do not
        // take, and every error met on the way, sends it to the reading on one thread from the
        // start, whose result and message are the reference.
        const ReadBounds::Mark mark = _bounds->mark();
        try {
            done = _parseWorksheetInChunks(*source, part, table);
        } catch (const QuarnError&) {
            done = false;
        }
        if (!done) {
            _bounds->rewind(mark);
            table = _newTable();
            source = open(ZipArchive::Count::already);
        }
    }
    if (!done) {
        source->parse([&] {
            XmlReader reader(*source, part, _maxToken());
            RowReader(*this, part).parseWorksheet(reader, table);
        });
    }
    source.reset();
    _normalizeTable(table);
    _tables.insert_or_assign(name, std::move(table));
}

namespace {

// A sheet of the workbook read side by side with the others.
struct SheetOfBook {
    std::size_t index = 0;
    std::string name;
    std::string part;
    // The sheet's worksheet, when it is one to read apart: small enough not to be cut into
    // pieces, and found.
    std::unique_ptr<PartStream> source;
    // Whether its part was opened, and so counted, while the sheets were looked through.
    bool opened = false;
    std::unique_ptr<ReadBounds> bounds;
    std::unique_ptr<SpreadsheetTable> table;
};

}  // namespace

void XlsxDecoder::_parseTablesSideBySide(const std::vector<pugi::xml_node>& sheets) {
    std::size_t next = 0;
    auto produce = [&](SheetOfBook& sheet) {
        if (next == sheets.size()) return false;
        sheet.index = next++;
        if (_getSheetPart(sheets[sheet.index], sheet.name, sheet.part)) {
            sheet.source = PartStream::open(*_archive, sheet.part);
            sheet.opened = sheet.source != nullptr;
            if (sheet.source && sheet.source->size() >= chunking().from) sheet.source.reset();
        }
        return true;
    };
    auto work = [&](SheetOfBook& sheet) {
        if (!sheet.source) return;
        // Counted apart with the bounds of a small file, which a sheet of a small part stays
        // within unless it is hostile; one that is not is read again on the calling thread.
        sheet.bounds = std::make_unique<ReadBounds>(_bounds->name(), 0);
        sheet.table =
            std::make_unique<SpreadsheetTable>(sheet.bounds.get(), _cellStylePool.owner());
        try {
            sheet.source->parse([&] {
                XmlReader reader(*sheet.source, sheet.part, _maxToken());
                RowReader(*this, sheet.part).parseWorksheet(reader, *sheet.table);
            });
            _normalizeTable(*sheet.table);
        } catch (const QuarnError&) {
            sheet.table.reset();
        }
        sheet.source.reset();
    };
    auto keep = [&](SheetOfBook& sheet) {
        if (sheet.table) {
            // The sheet's cells counted as the reading on one thread counts them: at their most
            // while it is read, then as finished; its text.
            const ReadBounds::Mark mark = _bounds->mark();
            try {
                _bounds->addCells(sheet.bounds->peakCells());
                _bounds->removeCells(sheet.bounds->peakCells() - sheet.bounds->cells());
                _bounds->addText(sheet.bounds->textBytes());
                _tables.insert_or_assign(sheet.name, std::move(*sheet.table));
                return;
            } catch (const QuarnError&) {
                _bounds->rewind(mark);
            }
        }
        // Read here, which raises the error the reading on one thread raises. The part was
        // counted when it was opened ahead.
        _parseTable(sheets[sheet.index],
                    sheet.opened ? ZipArchive::Count::already : ZipArchive::Count::once);
    };
    _workers.pipeline<SheetOfBook>(2 * _workers.count() + 1, produce, work, keep);
}

// ---- Worksheets on several threads ----
//
// The rows of a large worksheet are read in pieces: the calling thread inflates the part and cuts
// the text at the starts of row elements, the pieces are read on any thread into tables of their
// own, and the calling thread joins them in order. Each piece is read as a document of its own:
// the worksheet's text up to and including the sheetData start tag, the piece's rows, and the
// end tags of sheetData and worksheet. When every piece reads without an error, each cut lay
// between two tokens inside sheetData (a cut inside a comment, a CDATA section, a tag or a row
// leaves the piece before it unfinished or unbalanced, which is an error), so the pieces hold
// exactly the tokens the whole part holds and their rows are those of the reading on one thread.
// The rest of the part after the rows is read the same way, behind the same start.

struct XlsxDecoder::Chunk {
    // The piece as a document; emptied once read.
    std::string doc;
    // The bytes of the part it holds.
    std::size_t bytes = 0;
    // The rest of the part after the rows, read for its errors only.
    bool last = false;
    std::unique_ptr<ReadBounds> bounds;
    std::unique_ptr<SpreadsheetTable> table;
    std::vector<RowNote> notes;
};

namespace {

// The sizes of the pieces: parts from this many bytes are cut, into pieces of about this many
// bytes. Tests make them small.
std::atomic<std::size_t> gChunkFrom{std::size_t{4} << 20};
std::atomic<std::size_t> gChunkBytes{std::size_t{1} << 20};
std::atomic<std::size_t> gSheetsInPieces{0};

// The text before the rows that every piece repeats; a longer one is read on one thread.
constexpr std::size_t kMaxPrologue = std::size_t{64} << 10;
// A row longer than this, or a rest of the part after the rows longer than this, is read on
// one thread: a piece holds whole rows, and the pieces in flight must stay small.
constexpr std::size_t kMaxPiece = std::size_t{64} << 20;
constexpr std::string_view kRowsEnd = "</sheetData></worksheet>";

bool endsName(char c) {
    return c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == '>' || c == '/';
}

// The first "<name" in `text` from `from` on that is followed by the end of a name; npos when
// there is none, or when the text ends before telling.
std::size_t findStartTag(std::string_view text, std::string_view open, std::size_t from) {
    while (from < text.size()) {
        const void* hit = memmem(text.data() + from, text.size() - from, open.data(), open.size());
        if (hit == nullptr) return std::string_view::npos;
        const auto i = static_cast<std::size_t>(static_cast<const char*>(hit) - text.data());
        if (i + open.size() >= text.size()) return std::string_view::npos;
        if (endsName(text[i + open.size()])) return i;
        from = i + 1;
    }
    return std::string_view::npos;
}

// The last "<row" in `text` at or after `from` (and after its first byte) that starts a row
// element; npos when none. Only the bytes from `from` on are looked at.
std::size_t lastRowStart(std::string_view text, std::size_t from) {
    const std::size_t lowest = std::max<std::size_t>(from, 1);
    if (text.size() <= lowest) return std::string_view::npos;
    const std::string_view window = text.substr(lowest);
    std::size_t end = window.size();
    while (end > 0) {
        const std::size_t i = window.rfind("<row", end - 1);
        if (i == std::string_view::npos) return std::string_view::npos;
        const std::size_t at = lowest + i;
        if (at + 4 < text.size() && endsName(text[at + 4])) return at;
        if (i == 0) return std::string_view::npos;
        end = i;
    }
    return std::string_view::npos;
}

}  // namespace

void XlsxDecoder::setChunkSizesForTesting(std::size_t from, std::size_t bytes) {
    gChunkFrom = from;
    gChunkBytes = bytes;
}

std::size_t XlsxDecoder::sheetsReadInPieces() {
    return gSheetsInPieces.load();
}

XlsxDecoder::Chunking XlsxDecoder::chunking() {
    return {gChunkFrom.load(), gChunkBytes.load()};
}

bool XlsxDecoder::_parseWorksheetInChunks(PartStream& source, const std::string& part,
                                          SpreadsheetTable& table) {
    const std::size_t pieceBytes = std::max<std::size_t>(chunking().bytes, 1);
    // The text being inflated: the document of the next piece, whose start is the text before
    // the rows once that is known. The part is inflated straight into it, so the bulk of the
    // text is never copied.
    std::string next;
    bool sourceEnded = false;
    // Reads at least `more` bytes more into `next`, unless the part ends first.
    auto fill = [&](std::size_t more) {
        const std::size_t want = next.size() + std::max<std::size_t>(more, 64 << 10);
        while (!sourceEnded && next.size() < want) {
            const std::size_t at = next.size();
            next.resize(std::max(want, at + (16 << 10)));
            const std::size_t got = source.readUnchecked(next.data() + at, next.size() - at);
            next.resize(at + got);
            if (got == 0) sourceEnded = true;
        }
    };

    // The text up to the end of the sheetData start tag.
    std::size_t tag = std::string_view::npos;
    while ((tag = findStartTag(next, "<sheetData", 0)) == std::string_view::npos) {
        if (sourceEnded || next.size() > kMaxPrologue) return false;
        fill(4096);
    }
    std::size_t tagEnd = tag + 10;
    char quote = 0;
    for (;; ++tagEnd) {
        if (tagEnd == next.size()) {
            if (sourceEnded || next.size() > kMaxPrologue) return false;
            fill(4096);
            continue;
        }
        const char c = next[tagEnd];
        if (quote != 0) {
            if (c == quote) quote = 0;
        } else if (c == '"' || c == '\'') {
            quote = c;
        } else if (c == '>') {
            break;
        }
    }
    if (next[tagEnd - 1] == '/' || tagEnd + 1 > kMaxPrologue) return false;
    const std::string prologue = next.substr(0, tagEnd + 1);
    const std::size_t bodyStart = prologue.size();
    // The start must be the worksheet's own sheetData, where the rows begin.
    {
        std::string doc = prologue;
        doc += kRowsEnd;
        ReadBounds bounds(_bounds->name(), 0);
        SpreadsheetTable empty(&bounds);
        XmlReader reader(doc, part);
        RowReader(*this, part).parseWorksheet(reader, empty);
    }

    bool rowsEnded = false;
    bool done = false;
    // What has been looked at of the rows in `next` (after bodyStart): the bytes searched, and
    // the last row start found in them after the first byte. Each byte is searched once, so a
    // long row or text costs no more than its length.
    std::size_t scanned = 0;
    std::size_t lastRow = std::string_view::npos;
    auto produce = [&](Chunk& chunk) {
        if (done) return false;
        if (rowsEnded) {
            // The rest of the part.
            while (!sourceEnded) {
                if (next.size() > kMaxPiece) detail::readAlone();
                fill(pieceBytes);
            }
            chunk.doc = std::move(next);
            chunk.last = true;
            done = true;
            return true;
        }
        std::size_t cut;
        for (;;) {
            const std::string_view body = std::string_view(next).substr(bodyStart);
            const std::size_t from = scanned > 11 ? scanned - 11 : 0;
            // The end of the rows: its first mention. One inside a comment or a text leaves the
            // piece before it unfinished, which its reading finds.
            const void* end = body.size() > from ? memmem(body.data() + from, body.size() - from,
                                                          "</sheetData", 11)
                                                 : nullptr;
            if (end != nullptr) {
                cut = static_cast<std::size_t>(static_cast<const char*>(end) - body.data());
                rowsEnded = true;
                break;
            }
            const std::size_t rowFrom = scanned > 4 ? scanned - 4 : 0;
            const std::size_t row = lastRowStart(body, rowFrom);
            if (row != std::string_view::npos) lastRow = row;
            scanned = body.size();
            if ((body.size() >= pieceBytes || sourceEnded) && lastRow != std::string_view::npos) {
                cut = lastRow;
                break;
            }
            if (sourceEnded || body.size() > kMaxPiece) detail::readAlone();
            fill(pieceBytes - std::min(pieceBytes, body.size()));
        }
        scanned = 0;
        lastRow = std::string_view::npos;
        chunk.doc = std::move(next);
        next.reserve(bodyStart + pieceBytes + (256 << 10));
        next = prologue;
        next.append(chunk.doc, bodyStart + cut);
        chunk.doc.resize(bodyStart + cut);
        chunk.bytes = cut;
        chunk.doc += kRowsEnd;
        return true;
    };
    // The join fills the sheet's cells in order while the workers have its pages provided ahead;
    // the cells to expect are reckoned from those per byte of the part so far.
    detail::JoinRoom room(&table.cells());
    std::size_t bytesJoined = 0;
    const auto cellLimit =
        static_cast<std::size_t>(std::max<std::int64_t>(_bounds->cellLimit(), 0));
    detail::ArenaPool arenas;
    auto work = [&](Chunk& chunk) {
        // The part is inflated without its UTF-8 check, which is done here, on the piece's
        // thread; bad bytes send the part to the reading on one thread, which names them.
        if (!text::isValidUtf8(chunk.doc)) detail::readAlone();
        chunk.bounds = std::make_unique<ReadBounds>(_bounds->name(), 0);
        chunk.table =
            std::make_unique<SpreadsheetTable>(chunk.bounds.get(), _cellStylePool.owner());
        std::shared_ptr<TextArena> arena = arenas.take();
        chunk.table->cells().useArena(arena);
        RowReader rows(*this, part);
        if (!chunk.last) rows.noteRows(&chunk.notes, chunk.bounds.get());
        XmlReader reader(chunk.doc, part);
        rows.parseWorksheet(reader, *chunk.table);
        chunk.doc = std::string();
        arenas.giveBack(std::move(arena));
        room.populateAhead(chunk.table->cells().cellCount());
    };
    auto join = [&](Chunk& chunk) {
        if (chunk.last) return;
        SpreadsheetTable& piece = *chunk.table;
        SheetBuilder& from = piece.cells();
        SheetBuilder& into = table.cells();
        const std::vector<std::uint32_t> styles = table.mapPaletteOf(piece);
        bytesJoined += chunk.bytes;
        const std::size_t cells = into.cellCount() + from.cellCount();
        room.makeRoom(cells, detail::claimedCells(cells, bytesJoined, source.size()), cellLimit);
        for (std::size_t i = 0; i < chunk.notes.size(); ++i) {
            const RowNote& note = chunk.notes[i];
            // Counted as the reading on one thread counts: the row's text and cells, then the
            // gap before it or the dropping of an empty row's cells.
            _bounds->addText(note.text);
            const auto have = static_cast<std::int64_t>(into.rowCount());
            const std::int64_t rowsAdded =
                note.filled && note.number > have + 1 ? note.number - have : 1;
            if (have + rowsAdded > kMaxRows) detail::readAlone();
            if (note.filled) {
                if (note.number > have + 1) into.addEmptyRows(note.number - 1 - have);
                into.appendCells(from.rowCells(i), from.rowSize(i), styles.data());
            } else {
                _bounds->addCells(note.cells);
                _bounds->removeCells(note.cells);
            }
            into.endRow();
            if (note.filled) {
                table.maxRows = std::max(table.maxRows, static_cast<std::int64_t>(into.rowCount()));
            }
        }
        table.maxCols = std::max(table.maxCols, piece.maxCols);
        into.keepStorageOf(from);
        chunk.table.reset();
        chunk.bounds.reset();
        chunk.notes = {};
    };
    // A few pieces per thread in flight: enough to keep every thread busy while the calling
    // thread inflates and joins, few enough that memory stays that of a few pieces.
    _workers.pipeline<Chunk>(_workers.piecesInFlight(2, 1), produce, work, join);
    ++gSheetsInPieces;
    return true;
}

void XlsxDecoder::RowReader::parseWorksheet(XmlReader& reader, SpreadsheetTable& table) {
    Token t;
    while ((t = reader.next()) != Token::StartElement && t != Token::End) {
    }
    if (t == Token::End || reader.name() != "worksheet") {
        _fail<StateError>("No element 'worksheet'");
    }
    bool found = false;
    while ((t = reader.next()) != Token::End) {
        if (t != Token::StartElement) continue;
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
                _parseRow(reader, table);
            } else {
                reader.skipElement();
            }
        }
        _rowRef = {};
    }
    if (!found) _fail<StateError>("No element 'sheetData' in 'worksheet'");
}

void XlsxDecoder::RowReader::_parseRow(XmlReader& reader, SpreadsheetTable& table) {
    const int depth = reader.depth();
    // Copied: the reader's views end with the token, and the row's cells come first.
    std::optional<std::string_view> r = reader.attribute("r");
    if (r) r = _rowRefText.keep(*r);
    _rowRef = r.value_or(std::string_view());
    _cellRef = {};
    const std::int64_t cellsBefore = _notes != nullptr ? _bounds->cells() : 0;
    const std::int64_t textBefore = _notes != nullptr ? _bounds->textBytes() : 0;

    table.rowHasValue = false;
    while (true) {
        Token t = reader.next();
        if (t == Token::EndElement && reader.depth() == depth) break;
        if (t != Token::StartElement) continue;
        if (reader.depth() == depth + 1 && reader.name() == "c") {
            _parseCell(reader, table);
        } else {
            reader.skipElement();
        }
    }
    _cellRef = {};
    if (!r) _fail<StateError>("row without attribute 'r'");
    const std::int64_t number = _getRowNumber(*r);

    if (_notes != nullptr) {
        // A row of a piece: it is placed when the pieces are joined, where the rows before it
        // are known.
        const bool filled = table.rowHasValue;
        _notes->push_back(
            {number, filled, _bounds->cells() - cellsBefore, _bounds->textBytes() - textBefore});
        if (!filled) table.cells().dropPendingCells();
        table.cells().endRow();
        table.rowHasValue = false;
        return;
    }
    const auto have = static_cast<std::int64_t>(table.cells().rowCount());
    const bool filled = table.rowHasValue;
    // Every row element takes at least one place, and a row with a value may open a gap before it.
    const std::int64_t rowsAdded = filled && number > have + 1 ? number - have : 1;
    if (have + rowsAdded > kMaxRows) {
        _fail<FormatError>("more rows than the " + std::to_string(kMaxRows) +
                           " a worksheet can hold");
    }
    if (filled) {
        // Compared without subtracting: a row number can be as low as the 64-bit range allows.
        if (number > have + 1) table.cells().addEmptyRows(number - 1 - have);
    } else {
        table.cells().dropPendingCells();
    }
    table.cells().endRow();
    _countFilledRow(table);
}

std::int64_t XlsxDecoder::RowReader::_getRowNumber(std::string_view r) const {
    auto number = readInteger(r);
    if (!number) _fail<FormatError>("invalid row number \"" + std::string(r) + "\"");
    if (*number > kMaxRows) {
        _fail<FormatError>("row number " + std::string(r) + " beyond the last row " +
                           std::to_string(kMaxRows));
    }
    return *number;
}

std::int64_t XlsxDecoder::RowReader::_getCellNumber(std::string_view r) const {
    // Letters then digits, the form every writer uses, read directly.
    std::size_t i = 0;
    std::int64_t column = 0;
    while (i < r.size() && i < 4) {
        char c = r[i];
        if (c >= 'A' && c <= 'Z') {
            column = column * 26 + (c - 'A' + 1);
        } else if (c >= 'a' && c <= 'z') {
            column = column * 26 + (c - 'a' + 1);
        } else {
            break;
        }
        ++i;
    }
    std::size_t digits = 0;
    while (i + digits < r.size() && r[i + digits] >= '0' && r[i + digits] <= '9') ++digits;
    if (i == 0 || digits == 0 || digits > 18 || i + digits != r.size()) {
        try {
            column = cellCoordsFromCellId(r)[0];
        } catch (const FormatError&) {
            _fail<FormatError>("invalid cell reference \"" + std::string(r) + "\"");
        }
    }
    if (column > kMaxColumns) {
        _fail<FormatError>("cell reference \"" + std::string(r) + "\" beyond the last column");
    }
    return column;
}

void XlsxDecoder::RowReader::_parseCell(XmlReader& reader, SpreadsheetTable& table) {
    const int depth = reader.depth();
    // The attributes are copied: the reader's views end with the token, and they are used
    // after the cell's children are read.
    std::optional<std::string_view> r, type, s;
    for (const auto& a : reader.attributes()) {
        if (a.name.size() != 1) continue;
        if (a.name[0] == 'r') {
            r = _cellRefText.keep(a.value);
        } else if (a.name[0] == 't') {
            type = _cellTypeText.keep(a.value);
        } else if (a.name[0] == 's') {
            s = _cellStyleText.keep(a.value);
        }
    }
    _cellRef = r.value_or(std::string_view());
    if (!r) _fail<StateError>("cell without attribute 'r'");
    const std::int64_t column = _getCellNumber(*r);
    const auto filled = static_cast<std::int64_t>(table.cells().pendingCells());
    if (filled < column - 1) table.cells().addEmptyCells(column - 1 - filled);

    bool hasChild = false;
    bool hasV = false;
    bool hasT = false;
    _vText.clear();
    std::string inlineText;
    // While the value element is open: its depth. Its text is that of its own text nodes, each
    // with CR LF made LF (CDATA and child elements add nothing), while text elements inside it
    // still count as runs of an inline string.
    int vDepth = 0;
    while (true) {
        Token t = reader.next();
        if (t == Token::EndElement && reader.depth() == depth) break;
        hasChild = true;
        if (vDepth != 0) {
            if (t == Token::Text && reader.depth() == vDepth) {
                text::appendNormalizedNewLines(_vText, reader.text());
            } else if (t == Token::EndElement && reader.depth() == vDepth) {
                vDepth = 0;
            }
        }
        if (t != Token::StartElement) continue;
        std::string_view name = reader.name();
        if (name == "v" && !hasV && reader.depth() == depth + 1) {
            hasV = true;
            vDepth = depth + 1;
        } else if (name == "rPh") {
            reader.skipElement();  // phonetic runs are no part of the text
        } else if (name == "t") {
            hasT = true;
            _runReader.read(reader, inlineText);
        }
    }
    // A cell without any child node (a styled empty cell) adds nothing at all.
    if (!hasChild) return;

    std::int64_t styleIndex = -1;
    if (s) {
        auto k = readInteger(*s);
        if (!k) _fail<FormatError>("invalid style index \"" + std::string(*s) + "\"");
        styleIndex = *k;
    }

    auto requireV = [&] {
        if (!hasV) _fail<StateError>("No element 'v'");
    };
    // The value is checked before the style is looked up, so errors come in the same order as
    // they would for a value made first.
    const std::string_view t = type.value_or(std::string_view());
    const CellStyle* cellStyle = nullptr;
    if (styleIndex < 0) {
        cellStyle = CellStyle::defaultStyle();
    } else if (styleIndex < static_cast<std::int64_t>(_book._cellStyles.size())) {
        cellStyle = _book._cellStyles[static_cast<std::size_t>(styleIndex)];
    }
    // A style the styles part does not define stays an absent entry (nullptr), so later styles
    // stay on their cells.
    bool present = true;
    if (t == "s") {
        requireV();
        std::int64_t index;
        if (!text::readPlainInteger(_vText, index)) {
            auto parsed = text::tryParseInteger(_vText);
            if (!parsed) _fail<FormatError>("invalid shared string index \"" + _vText + "\"");
            index = *parsed;
        }
        if (index < 0 || index >= static_cast<std::int64_t>(_book._sharedStrings.size())) {
            _fail<RangeError>("shared string index " + std::to_string(index) + " outside the " +
                              std::to_string(_book._sharedStrings.size()) + " shared strings");
        }
        // The cell points at the one stored copy of the string.
        if (!_keepsSharedStrings) {
            table.cells().keepArena(_book._sharedStringArena);
            _keepsSharedStrings = true;
        }
        table.addStoredText(_book._sharedStrings[static_cast<std::size_t>(index)],
                            table.styleIndex(cellStyle));
    } else if (t == "b") {
        requireV();
        table.addBoolean(_vText == "1", table.styleIndex(cellStyle));
    } else if (t == "e") {
        requireV();
        table.addText(_vText, table.styleIndex(cellStyle));
    } else if (t == "str") {
        requireV();
        if (_vText.find("_x") == std::string::npos) {
            table.addText(_vText, table.styleIndex(cellStyle));
        } else {
            table.addText(cellText(_vText), table.styleIndex(cellStyle));
        }
    } else if (t == "inlineStr") {
        if (!hasT) _fail<StateError>("inline string without element 't'");
        table.addText(inlineText, table.styleIndex(cellStyle));
    } else {
        requireV();
        CellValue value = _parseNumericCell(styleIndex, s.has_value());
        present = isPresent(value);
        table.addValue(std::move(value), table.styleIndex(cellStyle));
    }
    _countFilledColumn(table, present);
}

CellValue XlsxDecoder::RowReader::_parseNumericCell(std::int64_t styleIndex, bool hasStyle) {
    NumberKind kind = NumberKind::Number;
    if (hasStyle) {
        if (styleIndex < 0 || styleIndex >= static_cast<std::int64_t>(_book._xfKinds.size())) {
            _fail<RangeError>("style index " + std::to_string(styleIndex) + " outside the " +
                              std::to_string(_book._xfKinds.size()) + " cell formats");
        }
        kind = _book._xfKinds[static_cast<std::size_t>(styleIndex)];
    }
    // A formula saved without its cached result has no value.
    if (_vText.empty()) return CellValue();

    auto number = [&]() -> text::Number {
        // The plain forms are read directly, each exactly as the general reader reads it: a run
        // of digits within the 64-bit range is an integer, whatever its length, and only a
        // longer one becomes a real.
        std::int64_t i;
        if (text::readPlainInteger(_vText, i)) return i;
        double d;
        if (text::readPlainReal(_vText, d)) return d;
        try {
            return text::parseNumber(_vText);
        } catch (const FormatError&) {
            _fail<FormatError>("invalid number \"" + _vText + "\"");
        }
    };
    auto calendar = [&](std::string (*format)(const text::Number&)) -> CellValue {
        text::Number n = number();
        try {
            return format(n);
        } catch (const FormatError& e) {
            _fail<FormatError>(e.what());
        }
    };
    switch (kind) {
        case NumberKind::Number: {
            text::Number n = number();
            if (const auto* i = std::get_if<std::int64_t>(&n)) return *i;
            return std::get<double>(n);
        }
        case NumberKind::OneDecimal: {
            double d;
            try {
                d = text::parseReal(_vText);
            } catch (const FormatError&) {
                _fail<FormatError>("invalid number \"" + _vText + "\"");
            }
            std::string textForm = text::formatReal(d);
            if (textForm.ends_with(".0")) return textForm.substr(0, textForm.rfind('.'));
            return d;
        }
        case NumberKind::Text:
            return _vText;
        case NumberKind::DateTime:
            return calendar(&XlsxDecoder::dateTimeText);
        case NumberKind::Time:
            return calendar(&XlsxDecoder::timeText);
        case NumberKind::ElapsedTime:
            return calendar(&XlsxDecoder::elapsedTimeText);
    }
    return CellValue();
}

}  // namespace quarn
