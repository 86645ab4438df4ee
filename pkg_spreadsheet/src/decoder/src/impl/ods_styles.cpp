/*
 * Maps style names to interned cell styles and reconciles those defined after the first table with
 * rows already read. `_named` remembers what each name resolved to, `_lateStyles` holds changes
 * that wait, and `_settleLateStyles` applies them and answers whether what was read still stands.
 * `_restyle` drops the tables and rewinds the counts for another read.
 */
#include "ods_styles.h"

#include <string>

#include "ods_decoder.h"
#include "pkg_core.h"

namespace quarn {

using namespace ods;

bool OdsDecoder::_collectStyles(Reader& r) {
    OpenStyle style;
    _cellStylesByName.clear();
    return readStyles(r, style, [this](const OpenStyle& s) {
        _putCellStyle(s.name, s.hasProperties, s.backgroundColor());
    });
}

void OdsDecoder::NamedStyles::merge(const NamedStyles& other) {
    overflow = overflow || other.overflow;
    for (const auto& [name, style] : other.styles) {
        if (overflow) return;
        // A full set still accepts names it holds; only a new one overflows it. For a name in
        // both, `emplace` keeps the style already here.
        if (styles.size() == kMost && !styles.contains(name)) {
            overflow = true;
            return;
        }
        styles.emplace(name, style);
    }
}

const CellStyle* OdsDecoder::_namedStyle(NamedStyles& named, const std::string& name) const {
    if (const auto it = named.styles.find(name); it != named.styles.end()) return it->second;
    const CellStyle* style = _getCellStyle(name);
    // Once full, the lookup still answers but goes unrecorded, and the flag tells that the record
    // is incomplete. An unknown name is recorded with the default style.
    if (named.styles.size() < NamedStyles::kMost) {
        named.styles.emplace(name, style);
    } else {
        named.overflow = true;
    }
    return style;
}

void OdsDecoder::_putLateStyle(const std::string& name,
                               std::optional<std::string_view> backgroundColor) {
    _putCellStyle(name, true, backgroundColor);
    ++_lateCount;
    _lateBytes += static_cast<std::int64_t>(name.size());
}

void OdsDecoder::_joinLateStyle(const LateStyle& style) {
    _bounds->addEntries("styles", 1, static_cast<std::int64_t>(style.name.size()));
    ++_lateCount;
    _lateBytes += static_cast<std::int64_t>(style.name.size());
    // The pieces still read the styles by name: the new ones wait for the last row.
    const auto [it, fresh] = _lateStyles.try_emplace(style.name);
    // A name defined late twice keeps the style from before the first definition and takes the
    // last one's as `after`.
    if (fresh) it->second.before = _getCellStyle(style.name);
    it->second.after = _internCellStyle(
        style.background ? std::optional<std::string_view>(*style.background) : std::nullopt);
}

bool OdsDecoder::_settleLateStyles() {
    bool kept = true;
    for (const auto& [name, restyled] : _lateStyles) {
        _cellStylesByName[name] = restyled.after;
        if (restyled.after != restyled.before && _named.has(name)) kept = false;
    }
    _lateStyles.clear();
    return kept;
}

// Needs `_atFirstTable` to be set. The name map and the late counts stay, since the next read
// looks the late styles up.
void OdsDecoder::_restyle() {
    _tables.clear();
    _table = nullptr;
    // As if the styles had all been collected before the first table: counted once each, in
    // the order they came.
    _bounds->rewind(*_atFirstTable);
    _bounds->addEntries("styles", _lateCount, _lateBytes);
    _named = NamedStyles();
    _lateSeen = false;
}

void OdsDecoder::_forgetLateStyles() {
    _named = NamedStyles();
    _lateSeen = false;
    _lateCount = 0;
    _lateBytes = 0;
    _lateStyles.clear();
    _atFirstTable.reset();
}

const CellStyle* OdsDecoder::_getCellStyle(std::string_view name) const {
    const auto it = _cellStylesByName.find(std::string(name));
    return it != _cellStylesByName.end() ? it->second : CellStyle::defaultStyle();
}

void OdsDecoder::_putCellStyle(const std::string& name, bool hasCellProperties,
                               std::optional<std::string_view> backgroundColor) {
    // Such a style is neither counted nor stored, so an earlier one of the same name stays in
    // place.
    if (!hasCellProperties) return;
    _bounds->addEntries("styles", 1, static_cast<std::int64_t>(name.size()));
    _cellStylesByName[name] = _internCellStyle(backgroundColor);
}

const CellStyle* OdsDecoder::_internCellStyle(std::optional<std::string_view> backgroundColor) {
    if (!backgroundColor) return CellStyle::defaultStyle();
    std::string color(*backgroundColor);
    // "#ff8000" becomes "FFFF8000": the hash goes and an opaque alpha is put in front.
    if (const auto hash = color.find('#'); hash != std::string::npos) color.erase(hash, 1);
    return _cellStylePool.intern("FF000000", "FF" + text::toUpper(color));
}

}  // namespace quarn
