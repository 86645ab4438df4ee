#include "xlsx_shared_strings.h"

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <cstring>

#include "../../../parallel/piece_sizes.h"
#include "../../../parallel/pieced_read.h"
#include "../archive/part_stream.h"
#include "../xml/xml_reader.h"
#include "pkg_core.h"
#include "xlsx_cut.h"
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

template <class Add>
bool XlsxDecoder::_readNextStrings(XmlReader& reader, StringReader& strings, bool reserve,
                                   std::uint64_t partSize, Add&& add) {
    Token t;
    while ((t = reader.next()) != Token::End) {
        if (t != Token::StartElement) continue;
        if (reader.name() == "si") {
            strings.read(reader);
            add(strings.texts());
            return true;
        }
        if (reserve && reader.name() == "sst" && _sharedStrings.empty()) {
            // A count that the part cannot hold is not trusted for the reservation.
            if (auto count = reader.attribute("uniqueCount")) {
                if (auto n = text::tryParseInteger(*count); n && *n > 0) {
                    const std::int64_t room = _bounds->entryLimit() - _bounds->entries();
                    _sharedStrings.reserve(std::min<std::size_t>(
                        {static_cast<std::size_t>(*n), static_cast<std::size_t>(partSize / 16),
                         static_cast<std::size_t>(std::max<std::int64_t>(room, 0))}));
                }
            }
        }
    }
    return false;
}

template <class Add>
void XlsxDecoder::_readStrings(XmlReader& reader, StringReader& strings, bool reserve,
                               std::uint64_t partSize, Add&& add) {
    while (_readNextStrings(reader, strings, reserve, partSize, add)) {
    }
}

void XlsxDecoder::_addSharedStrings(const std::vector<std::string>& texts) {
    for (const std::string& text : texts) {
        _bounds->addEntries("shared strings", 1, static_cast<std::int64_t>(text.size()));
        _sharedStrings.push_back(_sharedStringArena->add(text));
    }
}

void XlsxDecoder::_parseSharedStrings(bool later, ZipArchive::Count count) {
    if (!_sharedStringsTarget) return;
    const std::string part = "xl/" + *_sharedStringsTarget;
    auto source = PartStream::open(*_archive, part, count);
    if (!source) return;
    if (later) {
        _laterStrings = std::make_unique<LaterStrings>(*this, std::move(source), part);
        return;
    }
    if (_workers.parallel() && source->size() >= detail::pieceSizes().xlsxFrom) {
        // A large part is read in pieces; a shape that the pieces do not take, and every error
        // met on the way, sends it to the reading on one thread from the start.
        if (_readSharedStringsInPieces(*source, part)) return;
        _sharedStrings = {};
        _sharedStringArena = std::make_shared<TextArena>();
        source = PartStream::open(*_archive, part, ZipArchive::Count::already);
    }
    _part = part;
    source->parse([&] {
        XmlReader reader(*source, part, _maxToken());
        reader.limitHeld(*_bounds);
        _readStrings(reader, _stringReader, true, source->size(),
                     [&](const std::vector<std::string>& texts) { _addSharedStrings(texts); });
    });
    _part = {};
}

XlsxDecoder::LaterStrings::LaterStrings(XlsxDecoder& book, std::unique_ptr<PartStream> source,
                                        std::string part)
    : _book(book), _source(std::move(source)), _part(std::move(part)) {
    _reader = std::make_unique<XmlReader>(*_source, _part, _book._maxToken());
    _reader->limitHeld(*_book._bounds);
}

XlsxDecoder::LaterStrings::~LaterStrings() = default;

bool XlsxDecoder::LaterStrings::readUpTo(std::uint64_t index) {
    std::vector<std::string_view>& strings = _book._sharedStrings;
    if (!_ended) {
        _source->parse([&] {
            while (strings.size() <= index &&
                   _book._readNextStrings(*_reader, _book._stringReader, true, _source->size(),
                                          [&](const std::vector<std::string>& texts) {
                                              _book._addSharedStrings(texts);
                                          })) {
            }
            if (strings.size() <= index) _ended = true;
        });
    }
    return index < strings.size();
}

bool XlsxDecoder::_readSharedStringsUpTo(std::uint64_t index) const {
    return _laterStrings && _laterStrings->readUpTo(index);
}

void XlsxDecoder::_readAllSharedStrings() {
    if (!_laterStrings) return;
    if (_sharedStrings.empty()) {
        // No cell has used a string yet: the part is read again from its start as the read of
        // every string reads it, in pieces when it is large. Its bytes were counted when it was
        // opened.
        _laterStrings.reset();
        _parseSharedStrings(false, ZipArchive::Count::already);
        return;
    }
    _laterStrings->readUpTo(UINT64_MAX - 1);
}

void XlsxDecoder::_parseStringsAndContent() {
    const bool later = _sheetFilter != nullptr && !_sheetFilter->names.empty();
    if (!later) {
        _parseSharedStrings();
        _parseContent();
        return;
    }
    // Only chosen sheets are read, mostly small ones: the strings are read as far as their cells
    // need them, and a part of many strings is mostly left unread.
    const ReadBounds::Mark mark = _bounds->mark();
    try {
        _parseSharedStrings(true);
        _parseContent();
        _laterStrings.reset();
        return;
    } catch (const QuarnError&) {
    }
    // An error is told as the read that reads every string first tells it, in its order.
    _laterStrings.reset();
    _bounds->rewind(mark);
    _tables.clear();
    _sharedStrings = {};
    _sharedStringArena = std::make_shared<TextArena>();
    _parseSharedStrings();
    _parseContent();
}

// A piece of the shared strings: its document and the strings it holds, in order.
struct XlsxDecoder::StringPiece {
    std::string doc;
    // The rest of the part, the end of the strings among it.
    bool last = false;
    // The texts of its strings one after the other, and where each ends.
    std::string texts;
    std::vector<std::size_t> ends;
};

namespace {

std::atomic<std::size_t> gStringPartsInPieces{0};

// The text before the strings that every piece repeats; a longer one is read on one thread.
constexpr std::size_t kMaxStringsPrologue = std::size_t{64} << 10;
// A string longer than this is read on one thread: a piece holds whole strings, and the pieces
// in flight must stay small.
constexpr std::size_t kMaxStringPiece = std::size_t{64} << 20;
constexpr std::string_view kStringsEnd = "</sst>";
constexpr unsigned kStringThreads = 4;

}  // namespace

// The strings of a large part are read in pieces, as the rows of a large worksheet are (see
// xlsx_pieces.cpp): the calling thread inflates the part and cuts it at the starts of `si`
// elements, the pieces are read on any thread, each behind the text up to the sst start tag,
// and the calling thread appends their strings in order, counting them as the reading on one
// thread would. A piece that reads without an error was cut between two tokens inside the sst
// element, so the pieces hold the strings that the reading on one thread finds, in its order.
bool XlsxDecoder::_readSharedStringsInPieces(PartStream& source, const std::string& part) {
    // Pieces of an eighth of a worksheet's, and at most 8 in flight: the strings are read before
    // any sheet, so the room their pieces held stays in the heap for the rest of the read and
    // adds to what it holds at its most, unless it is small.
    xlsx::PartCutter cutter(source, "<si", kStringsEnd, detail::pieceSizes().xlsxPieceBytes / 8,
                            kMaxStringPiece);
    // At most four threads: the calling thread's inflating paces them, so more read no faster,
    // and each thread that reads a piece keeps the room it took in its own heap.
    const detail::Workers workers(std::min(_workers.count(), kStringThreads));
    detail::PieceSteps<StringPiece> steps;
    // Two per thread: the calling thread's cutting and joining take about a third of a piece's
    // reading, so with one per thread the window was often full of pieces read and not joined
    // (big.xlsx's 12 MB of strings on four processors: 13.5 -> 11.4 ms, medians of 6 runs).
    steps.inFlight = workers.piecesInFlight(2, 1, 8);
    steps.begin = [&] {
        if (!cutter.begin("<sst", kMaxStringsPrologue) || !text::isValidUtf8(cutter.prologue()))
            return false;
        // The start must be that of the root, behind which the strings come; read alone, it
        // reserves their room as the reading on one thread does.
        std::string doc = cutter.prologue();
        doc += kStringsEnd;
        XmlReader reader(doc, part);
        reader.limitHeld(*_bounds);
        _readStrings(reader, _stringReader, true, source.size(),
                     [](const std::vector<std::string>&) {});
        return true;
    };
    steps.cut = [&](StringPiece& piece) {
        std::size_t bytes = 0;
        return cutter.next(piece.doc, bytes, piece.last);
    };
    steps.read = [&](StringPiece& piece) {
        // Inflated without the UTF-8 check, which is done here; bad bytes send the part to the
        // reading on one thread, which names them. A piece no longer than a token may be holds
        // no token that the reading on one thread refuses as too long.
        if (!text::isValidUtf8(piece.doc) || piece.doc.size() > _maxToken()) detail::readAlone();
        ReadBounds bounds(_bounds->name(), 0, _bounds->limits());
        XmlReader reader(piece.doc, part);
        reader.limitHeld(bounds);
        piece.texts.reserve(piece.doc.size());
        // An `si` element takes 16 bytes at least.
        piece.ends.reserve(piece.doc.size() / 16 + 1);
        StringReader strings;
        _readStrings(reader, strings, false, 0, [&](const std::vector<std::string>& read) {
            for (const std::string& text : read) {
                piece.texts += text;
                piece.ends.push_back(piece.texts.size());
            }
        });
        piece.doc = std::string();
    };
    steps.join = [&](StringPiece& piece) {
        // Counted at once: when they fit together, each string fit as the reading on one thread
        // counted it; when they do not, that reading names the bound the first string passed.
        const auto count = static_cast<std::int64_t>(piece.ends.size());
        const auto bytes = static_cast<std::int64_t>(piece.texts.size());
        if (count > _bounds->entryLimit() - _bounds->entries() ||
            bytes > _bounds->textLimit() - _bounds->tableTextBytes())
            detail::readAlone();
        _bounds->addEntries("shared strings", count, bytes);
        // The texts are copied into the workbook's arena at once, so that it holds them as
        // compactly as when they are read on one thread.
        const char* const at = piece.texts.empty()
                                   ? nullptr
                                   : static_cast<const char*>(std::memcpy(
                                         _sharedStringArena->allocate(piece.texts.size()),
                                         piece.texts.data(), piece.texts.size()));
        std::size_t begin = 0;
        for (const std::size_t end : piece.ends) {
            _sharedStrings.push_back(end == begin ? std::string_view()
                                                  : std::string_view(at + begin, end - begin));
            begin = end;
        }
        piece.ends = {};
        piece.texts = std::string();
    };
    if (!detail::readInPieces(*_bounds, workers, steps)) return false;
    ++gStringPartsInPieces;
    return true;
}

std::size_t XlsxDecoder::sharedStringPartsReadInPieces() {
    return gStringPartsInPieces.load();
}

// Reads an `si` element to its end, keeping its text: the texts of the `t` elements below it,
// phonetic runs left out. An `si` inside it, which no writer makes, is a string of its own after
// it, and its texts count for both.
void XlsxDecoder::StringReader::read(XmlReader& reader) {
    _open.clear();
    _texts.resize(1);
    _texts[0].clear();
    _open.push_back({reader.depth(), 0});
    while (!_open.empty()) {
        const Token t = reader.next();
        if (t == Token::EndElement) {
            if (reader.depth() == _open.back().depth) _open.pop_back();
        } else if (t == Token::StartElement) {
            if (reader.name() == "t") {
                if (_open.size() == 1) {
                    _runReader.read(reader, _texts[_open[0].index]);
                } else {
                    _nested.clear();
                    _runReader.read(reader, _nested);
                    for (const OpenRun& open : _open) _texts[open.index] += _nested;
                }
            } else if (reader.name() == "rPh") {
                reader.skipElement();
            } else if (reader.name() == "si") {
                _open.push_back({reader.depth(), _texts.size()});
                _texts.emplace_back();
            }
        }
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
