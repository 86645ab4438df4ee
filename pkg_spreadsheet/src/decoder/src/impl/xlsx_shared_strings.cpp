#include "xlsx_shared_strings.h"

#include <algorithm>
#include <cstdint>

#include "../archive/part_stream.h"
#include "../xml/xml_reader.h"
#include "pkg_core.h"
#include "xlsx_decoder.h"

// The shared strings of a workbook, streamed, with the reader of the rich-text runs of their
// strings and of inline strings, and the escapes of their texts.

namespace quarn {

namespace {

using xlsx::cellText;
using xml::XmlReader;
using Token = XmlReader::Token;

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

}  // namespace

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
        reader.limitHeld(*_bounds);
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

}  // namespace quarn
