#include "xlsx_decoder.h"

#include <cstring>
#include <pugixml.hpp>
#include <unordered_map>

#include "../../../parallel/piece_sizes.h"
#include "../../../parallel/read_alone.h"
#include "../archive/part_stream.h"
#include "../xml/xml_reader.h"
#include "../xml/xml_tree.h"
#include "pkg_core.h"
#include "xlsx_row_reader.h"
#include "xlsx_shared_strings.h"

// The package of a workbook: its relationships, its styles and the list of its sheets, read as
// document trees, and the reading of each sheet's worksheet (see xlsx_row_reader.h).

namespace quarn {

namespace {

using xml::firstDescendant;
using xml::forEachDescendant;
using xml::XmlReader;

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

// Throws naming the part when the bytes are not UTF-8; the check skips ASCII a word at a time.
void requireUtf8(const std::string& bytes, const std::string& part) {
    PartStream::refuseUtf16(bytes, part);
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

// The sheet elements below `root` in document order, each with the value of its attribute of
// local name "id" in the relationships namespace, its prefix resolved through the xmlns
// declarations in scope (the first on an element counts). The declarations are kept as the walk
// goes, pushed where an element declares and popped as it closes, so that every look-up is one,
// however deep the sheets lie or however many attributes they carry.
std::vector<XlsxDecoder::SheetNode> sheetNodes(const pugi::xml_node& root) {
    struct Declaration {
        std::string_view prefix;
        std::string_view uri;
        std::size_t depth;
        std::size_t shadowed;  // the index of the declaration it hides, or kNone
    };
    constexpr std::size_t kNone = SIZE_MAX;
    std::vector<Declaration> declarations;
    std::unordered_map<std::string_view, std::size_t> innermost;
    std::size_t depth = 0;
    const auto enter = [&](const pugi::xml_node& node) {
        ++depth;
        for (pugi::xml_attribute a : node.attributes()) {
            const std::string_view name = a.name();
            if (!name.starts_with("xmlns:")) continue;
            const std::string_view prefix = name.substr(6);
            auto [it, added] = innermost.try_emplace(prefix, declarations.size());
            if (!added && declarations[it->second].depth == depth) continue;
            declarations.push_back({prefix, a.value(), depth, added ? kNone : it->second});
            it->second = declarations.size() - 1;
        }
    };
    const auto leave = [&] {
        while (!declarations.empty() && declarations.back().depth == depth) {
            const Declaration& d = declarations.back();
            if (d.shadowed == kNone) {
                innermost.erase(d.prefix);
            } else {
                innermost[d.prefix] = d.shadowed;
            }
            declarations.pop_back();
        }
        --depth;
    };
    const auto relationshipId = [&](const pugi::xml_node& sheet) -> std::optional<std::string> {
        for (pugi::xml_attribute a : sheet.attributes()) {
            const std::string_view name = a.name();
            const std::size_t colon = name.find(':');
            if (colon == std::string_view::npos || name.substr(colon + 1) != "id") continue;
            const std::string_view prefix = name.substr(0, colon);
            if (prefix == "xmlns") continue;
            const auto it = innermost.find(prefix);
            if (it != innermost.end() && declarations[it->second].uri == kRelNs) {
                return std::string(a.value());
            }
        }
        return std::nullopt;
    };
    std::vector<XlsxDecoder::SheetNode> sheets;
    pugi::xml_node node = root.first_child();
    while (node) {
        const bool element = node.type() == pugi::node_element;
        if (element) {
            enter(node);
            if (std::strcmp(node.name(), "sheet") == 0) {
                sheets.push_back({node.internal_object(), relationshipId(node)});
            }
            if (node.first_child()) {
                node = node.first_child();
                continue;
            }
            leave();
        }
        while (node != root && !node.next_sibling()) {
            node = node.parent();
            if (node != root) leave();
        }
        if (node == root) break;
        node = node.next_sibling();
    }
    return sheets;
}

XlsxDecoder::NumberKind kindById(std::int64_t id) {
    using K = XlsxDecoder::NumberKind;
    if ((id >= 14 && id <= 17) || id == 22) return K::DateTime;
    if ((id >= 18 && id <= 21) || id == 45 || id == 47) return K::Time;
    if (id == 46) return K::ElapsedTime;
    return K::Number;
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

XlsxDecoder::XlsxDecoder(std::shared_ptr<ZipArchive> archive, ReadBounds* bounds, unsigned threads,
                         const SheetFilter* sheets)
    : SpreadsheetDecoder(std::move(archive), bounds, threads, sheets) {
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
    _parseStringsAndContent();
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
            throw FormatError(_stylesPart + ": cellXfs: invalid numFmtId \"" +
                              text::forMessage(id.value()) + "\"");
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
            throw FormatError(_stylesPart + ": numFmts: invalid numFmtId \"" +
                              text::forMessage(id.value()) + "\"");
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

// ---- Workbook and worksheets ----

void XlsxDecoder::_parseContent() {
    auto bytes = readTreePart(*_archive, kWorkbookPart);
    if (!bytes) throw StateError(std::string(kWorkbookPart) + ": part missing");
    auto doc = parseTree(*bytes, kWorkbookPart);
    bytes.reset();
    if (const pugi::xml_node pr = doc->child("workbook").child("workbookPr")) {
        const std::string_view system = pr.attribute("date1904").value();
        _date1904 = system == "1" || system == "true";
    }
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
    std::vector<SheetNode> nodes = sheetNodes(*doc);
    if (_sheetFilter != nullptr) {
        // The sheets not asked for, chart sheets among them, are passed over unread.
        std::erase_if(nodes, [&](const SheetNode& sheet) {
            const pugi::xml_attribute name = pugi::xml_node(sheet.node).attribute("name");
            return !name || !_keepsSheet(text::trim(name.value()));
        });
    }
    if (_workers.parallel() && nodes.size() > 1) {
        _readAllSharedStrings();
        _parseTablesSideBySide(nodes);
        return;
    }
    for (const SheetNode& sheet : nodes) _parseTable(sheet);
}

const std::string& XlsxDecoder::worksheetType() {
    static const std::string type = std::string(kRelNs) + "/worksheet";
    return type;
}

const std::string& XlsxDecoder::chartsheetType() {
    static const std::string type = std::string(kRelNs) + "/chartsheet";
    return type;
}

XlsxDecoder::Listing XlsxDecoder::listSheets(const ZipArchive& archive, ReadBounds& bounds) {
    bounds.addEntries("ZIP entries", archive.entryCount());
    // Relationship id to type and part.
    std::unordered_map<std::string, std::pair<std::string, std::string>> relations;
    if (auto bytes = readTreePart(archive, kRelsPart)) {
        auto doc = parseTree(*bytes, kRelsPart);
        bytes.reset();
        forEachDescendant(*doc, "Relationship", [&](const pugi::xml_node& rel) {
            const pugi::xml_attribute target = rel.attribute("Target");
            bounds.addEntries("relationships", 1,
                              static_cast<std::int64_t>(std::strlen(target.value())));
            const pugi::xml_attribute id = rel.attribute("Id");
            const pugi::xml_attribute type = rel.attribute("Type");
            if (!id || !type || !target) return;
            const std::string_view t = target.value();
            std::string part =
                !t.empty() && t[0] == '/' ? std::string(t.substr(1)) : "xl/" + std::string(t);
            // A later relationship of the same id wins, as it does for the decoding.
            relations.insert_or_assign(id.value(), std::pair(std::string(type.value()), part));
        });
    }
    auto bytes = readTreePart(archive, kWorkbookPart);
    if (!bytes) throw StateError(std::string(kWorkbookPart) + ": part missing");
    auto doc = parseTree(*bytes, kWorkbookPart);
    bytes.reset();
    Listing listing;
    if (const pugi::xml_node pr = doc->child("workbook").child("workbookPr")) {
        const std::string_view system = pr.attribute("date1904").value();
        listing.date1904 = system == "1" || system == "true";
    }
    std::int64_t count = 0;
    forEachDescendant(*doc, "sheet", [&](const pugi::xml_node& sheet) {
        if (++count > kMaxSheets) {
            throw FormatError(std::string(kWorkbookPart) + ": more than " +
                              std::to_string(kMaxSheets) +
                              " sheets, more than a workbook may hold");
        }
        bounds.addEntries("sheets", 1,
                          static_cast<std::int64_t>(std::strlen(sheet.attribute("name").value())));
    });
    for (const SheetNode& node : sheetNodes(*doc)) {
        const pugi::xml_node sheet(node.node);
        ListedSheet& listed = listing.sheets.emplace_back();
        listed.name = sheet.attribute("name").value();
        listed.state = sheet.attribute("state").value();
        if (!node.relationshipId) continue;
        const auto relation = relations.find(*node.relationshipId);
        if (relation == relations.end()) continue;
        listed.type = relation->second.first;
        listed.part = relation->second.second;
    }
    return listing;
}

bool XlsxDecoder::_getSheetPart(const SheetNode& sheet, std::string& name,
                                std::string& part) const {
    pugi::xml_attribute nameAttr = pugi::xml_node(sheet.node).attribute("name");
    if (!nameAttr) return false;
    const std::optional<std::string>& id = sheet.relationshipId;
    if (!id) return false;
    auto target = _worksheetTargets.find(*id);
    if (target == _worksheetTargets.end()) return false;
    name = text::trim(nameAttr.value());
    const std::string& targetText = target->second;
    part = !targetText.empty() && targetText[0] == '/' ? targetText.substr(1) : "xl/" + targetText;
    return true;
}

void XlsxDecoder::_parseTable(const SheetNode& sheet, ZipArchive::Count counted) {
    pugi::xml_attribute nameAttr = pugi::xml_node(sheet.node).attribute("name");
    if (!nameAttr) throw StateError(std::string(kWorkbookPart) + ": sheet without 'name'");
    const std::string name(text::trim(nameAttr.value()));
    const std::optional<std::string>& id = sheet.relationshipId;
    if (!id) {
        throw StateError(std::string(kWorkbookPart) + ": sheet '" + text::forMessage(name) +
                         "' without relationship id");
    }
    auto target = _worksheetTargets.find(*id);
    if (target == _worksheetTargets.end()) {
        throw StateError(std::string(kWorkbookPart) + ": sheet '" + text::forMessage(name) +
                         "': no worksheet relationship '" + text::forMessage(*id) + "'");
    }
    const std::string& targetText = target->second;
    const std::string part =
        !targetText.empty() && targetText[0] == '/' ? targetText.substr(1) : "xl/" + targetText;

    // The part counts once against the inflated bytes, however often it is opened for this sheet.
    auto open = [&](ZipArchive::Count count) {
        auto source = PartStream::open(*_archive, part, count);
        if (!source)
            throw StateError(text::forMessage(part) + ": worksheet part missing (sheet '" +
                             text::forMessage(name) + "')");
        return source;
    };
    SpreadsheetTable table = _newTable();
    auto source = open(counted);
    bool done = false;
    if (_workers.parallel() && source->size() >= detail::pieceSizes().xlsxFrom) {
        // The pieces read the shared strings side by side: they are complete before.
        _readAllSharedStrings();
        // A large worksheet is read in pieces on several threads. A shape that the pieces do not
        // take, and every error met on the way, sends it to the reading on one thread from the
        // start, whose result and message are the reference.
        done = _readWorksheetInPieces(*source, part, table);
        if (!done) {
            table = _newTable();
            source = open(ZipArchive::Count::already);
        }
    }
    if (!done) {
        source->parse([&] {
            XmlReader reader(*source, part, _maxToken());
            reader.limitHeld(*_bounds);
            RowReader(*this, part).parseWorksheet(reader, table);
        });
    }
    source.reset();
    _normalizeTable(table);
    _tables.insert_or_assign(name, std::move(table));
}

}  // namespace quarn
