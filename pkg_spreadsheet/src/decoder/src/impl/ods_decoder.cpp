#include "ods_decoder.h"

#include <algorithm>
#include <cstdint>
#include <optional>

#include "../../../parallel/piece_sizes.h"
#include "../../../parallel/read_alone.h"
#include "../archive/part_stream.h"
#include "../xml/xml_reader.h"
#include "ods_common.h"
#include "ods_pieces.h"
#include "ods_rows.h"
#include "pkg_core.h"

// The passes over the content: on several threads in pieces, streamed, streamed after the
// styles were collected, or from a document tree; each one that starts over forgets the one
// before it.

namespace quarn {

using namespace ods;

OdsDecoder::OdsDecoder(std::shared_ptr<ZipArchive> archive, ReadBounds* bounds, unsigned threads)
    : SpreadsheetDecoder(std::move(archive), bounds, threads) {
    _parseContent();
}

void OdsDecoder::_parseContent() {
    const ReadBounds::Mark start = _bounds->mark();
    std::uint64_t contentSize = 0;
    // Read as it is inflated, so that the content is never held whole.
    auto stream = [&](auto&& pass) {
        auto source = PartStream::open(*_archive, kPart);
        if (!source) throw FormatError(kPart + ": the package has no such entry");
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
    };
    TableRows rows(*this);

    // A large content is read on several threads when it cuts into pieces; any trouble there,
    // an error of the content included, has it read on one thread, which decides the outcome.
    // It is opened here to see its size; when it is not read in pieces, the reading below counts
    // it again.
    if (_workers.parallel() && detail::readInPieces(*_bounds, [&] {
            auto source = PartStream::open(*_archive, kPart);
            return source && source->size() >= detail::pieceSizes().odsFrom &&
                   _parseInPieces(*source);
        })) {
        ++piecedContents;
        return;
    }
    if (_workers.parallel()) restart();

    _cellStylesByName.clear();
    Pass pass = stream([&](Reader& r) { return _parseStream(r, false, rows, nullptr); });
    if (pass == Pass::LateStyles) {
        restart();
        _cellStylesByName.clear();
        pass = stream([this](Reader& r) { return _collectStyles(r); })
                   ? stream([&](Reader& r) { return _parseStream(r, true, rows, nullptr); })
                   : Pass::Tree;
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
    // The quick check first; the thorough one names the offending byte.
    PartStream::refuseUtf16(*bytes, kPart);
    if (!text::isValidUtf8(*bytes)) text::requireUtf8(*bytes, kPart);
    _parseTree(*bytes);
}

}  // namespace quarn
