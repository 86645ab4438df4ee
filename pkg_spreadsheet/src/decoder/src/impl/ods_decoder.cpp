#include "ods_decoder.h"

#include <algorithm>
#include <cstdint>
#include <optional>

#include "../archive/part_stream.h"
#include "../xml/xml_reader.h"
#include "ods_common.h"
#include "ods_pieces.h"
#include "ods_rows.h"
#include "pkg_core.h"

// The passes over the content: on several threads in pieces, or streamed; again with every style
// known when a late style renames what cells before it took; or from a document tree. Each one
// that starts over forgets the one before it.

namespace quarn {

using namespace ods;

OdsDecoder::OdsDecoder(std::shared_ptr<ZipArchive> archive, ReadBounds* bounds, unsigned threads,
                       const SheetFilter* sheets)
    : SpreadsheetDecoder(std::move(archive), bounds, threads) {
    if (sheets != nullptr) _wanted.emplace(sheets->names.begin(), sheets->names.end());
    _parseContent();
}

void OdsDecoder::_parseContent() {
    using Count = ZipArchive::Count;
    const ReadBounds::Mark start = _bounds->mark();
    std::uint64_t contentSize = 0;
    // Read as it is inflated, so that the content is never held whole. A pass that reads the
    // content again for the same reading of it counts its bytes `already`.
    auto stream = [&](Count count, auto&& pass) {
        auto source = PartStream::open(*_archive, kPart, count);
        if (!source) throw FormatError(kPart + ": the package has no such entry");
        ++_contentReads;
        contentSize = source->size();
        decltype(pass(std::declval<Reader&>())) result{};
        source->parse([&] {
            // No token is longer than the longest text a cell may hold: a longer one is refused
            // while it is read, not after it was gathered whole.
            Reader reader(
                *source, kPart,
                static_cast<std::size_t>(std::min<std::uint64_t>(
                    ZipArchive::largestEntry(), static_cast<std::uint64_t>(_bounds->textLimit()))));
            reader.limitHeld(*_bounds);
            result = pass(reader);
        });
        return result;
    };
    // A pass that starts over forgets what the one before it built and counted.
    auto restart = [&] {
        _tables.clear();
        _table = nullptr;
        _bounds->rewind(start);
        _forgetLateStyles();
    };
    TableRows rows(*this);
    // The cells read again once every style is known, in pieces when `inPieces`.
    auto restyled = [&](bool inPieces) {
        _restyle();
        if (inPieces && _readInPieces(true)) return Pass::Done;
        // What the pieces joined is read again on one thread.
        _tables.clear();
        _table = nullptr;
        _named = NamedStyles();
        return stream(Count::already,
                      [&](Reader& r) { return _parseStream(r, true, rows, nullptr); });
    };
    // The passes of a read that collects the styles first and then reads the cells. Their
    // outcome is what a content with late styles gives when a pass that reads on past the first
    // of them meets an error or a shape for the tree pass: the errors then come in the order
    // these passes meet them.
    auto stylesFirst = [&] {
        restart();
        return stream(Count::once, [this](Reader& r) { return _collectStyles(r); })
                   ? stream(Count::already,
                            [&](Reader& r) { return _parseStream(r, true, rows, nullptr); })
                   : Pass::Tree;
    };

    // A large content is read on several threads when it cuts into pieces; any trouble there,
    // an error of the content included, has it read on one thread, which decides the outcome.
    // It is opened here to see its size; when it is not read in pieces, the reading below counts
    // it again.
    Pass pass = Pass::Done;
    bool alone = true;
    if (_workers.parallel() && !_wanted) {
        bool kept = false;
        const bool read = _readInPieces(false, &kept);
        if (read && kept) return;
        if (read) {
            pass = restyled(true);
            alone = false;
        } else {
            restart();
        }
    }
    if (alone) {
        _cellStylesByName.clear();
        try {
            pass = stream(Count::once,
                          [&](Reader& r) { return _parseStream(r, false, rows, nullptr); });
        } catch (const QuarnError&) {
            if (!_lateSeen) throw;
            pass = stylesFirst();
        }
        if (pass == Pass::LateStyles) {
            pass = restyled(false);
        } else if (pass == Pass::Tree && _lateSeen) {
            pass = stylesFirst();
        }
    }
    if (pass == Pass::Done) return;

    // The streamed pass has checked the whole document; decode it again from a tree, which costs
    // several times the content's size.
    restart();
    if (contentSize > kMaxTreeContent) {
        throw FormatError(kPart + ": the content holds " + std::to_string(contentSize) +
                          " bytes; a document with tables, rows or styles nested in themselves "
                          "is read whole, which is allowed up to " +
                          std::to_string(kMaxTreeContent) + " bytes");
    }
    std::optional<std::string> bytes = _archive->read(kPart);
    if (!bytes) throw FormatError(kPart + ": the package has no such entry");
    ++_contentReads;
    // The quick check first; the thorough one names the offending byte.
    PartStream::refuseUtf16(*bytes, kPart);
    if (!text::isValidUtf8(*bytes)) text::requireUtf8(*bytes, kPart);
    _parseTree(*bytes);
}

}  // namespace quarn
