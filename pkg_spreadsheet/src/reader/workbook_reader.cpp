/*
 * Opens a workbook from a path or from bytes in memory, picks the source for its format by the
 * name's extension, and forwards listing and walking to that source. Both ways in end at
 * openArchive or openDelimitedSource; a path to an archive is first tried as a file read in place,
 * and is read whole into memory when that gives nothing. walkRows checks the position and the
 * sheet's kind before it calls the source, so a source may rely on both. Running out of memory
 * while opening or walking leaves as OutOfMemoryError.
 */
#include "workbook_reader.h"

#include <fcntl.h>
#include <unistd.h>

#include <new>
#include <utility>

#include "../decoder/src/archive/archive_bytes.h"
#include "../store/read_bounds.h"
#include "pkg_core.h"
#include "workbook_source.h"

namespace quarn {

namespace {

// Expects the extension in lower case, as both callers pass it; "XLSX" would not match.
bool isArchive(const std::string& extension) {
    return extension == "xlsx" || extension == "xlsm" || extension == "ods";
}

// The source of an archive's bytes, held in memory or read at positions from its file.
std::unique_ptr<detail::WorkbookSource> openArchive(std::shared_ptr<const ArchiveBytes> bytes,
                                                    const std::string& extension,
                                                    const std::string& name,
                                                    const ReaderOptions& options) {
    if (extension == "ods") return detail::openOdsSource(std::move(bytes), name, options);
    return detail::openXlsxSource(std::move(bytes), name, options);
}

std::unique_ptr<detail::WorkbookSource> openSource(std::shared_ptr<const std::string> bytes,
                                                   const std::string& name,
                                                   const ReaderOptions& options) {
    const std::string extension = text::toLower(FileExtension::getExtensionOfName(File(name)));
    // A file read by open was already held to the same bound, but bytes given to fromBytes meet it
    // here for the first time.
    if (bytes->size() > detail::ReadBounds::maxWorkbookBytes(options.limits)) {
        detail::ReadBounds::failWorkbookBytes(name, bytes->size(), options.limits);
    }
    if (isArchive(extension)) {
        return openArchive(std::make_shared<HeldArchiveBytes>(std::move(bytes)), extension, name,
                           options);
    }
    if (extension == "csv" || extension == "tsv") {
        return detail::openDelimitedSource(std::move(bytes), name, extension == "tsv", options);
    }
    // open refuses other extensions before reading, so a name such as "book.xls" gets here through
    // fromBytes.
    throw UnsupportedError("Unhandled format '." + extension + "'.");
}

}  // namespace

WorkbookReader::WorkbookReader(std::unique_ptr<detail::WorkbookSource> source)
    : _source(std::move(source)) {}
WorkbookReader::WorkbookReader(WorkbookReader&&) noexcept = default;
WorkbookReader& WorkbookReader::operator=(WorkbookReader&&) noexcept = default;
// Defaulted here and not in the header, where WorkbookSource is only declared: deleting it through
// the unique_ptr needs its full type.
WorkbookReader::~WorkbookReader() = default;

WorkbookReader WorkbookReader::open(const std::string& path, const ReaderOptions& options) {
    try {
        // The extension is checked before the file is read.
        const std::string extension = text::toLower(FileExtension::getExtensionOfName(File(path)));
        if (extension != "xlsx" && extension != "xlsm" && extension != "ods" &&
            extension != "csv" && extension != "tsv") {
            throw UnsupportedError("Unhandled format '." + extension + "'.");
        }
        const ReadLimit limit{
            detail::ReadBounds::maxWorkbookBytes(options.limits), [&](std::uint64_t stated) {
                detail::ReadBounds::failWorkbookBytes(path, stated, options.limits);
            }};
        // An archive in a regular file is read where its directory and the parts asked for lie,
        // so that listing the sheets of a large workbook reads a few kilobytes of it.
        if (isArchive(extension)) {
            // A null result is no error: the file is then read whole below.
            if (std::shared_ptr<const ArchiveBytes> file = FileArchiveBytes::open(path, limit)) {
                return WorkbookReader(openArchive(std::move(file), extension, path, options));
            }
        }
        auto bytes = std::make_shared<const std::string>(readFileBytes(path, limit, nullptr));
        return WorkbookReader(openSource(std::move(bytes), path, options));
    } catch (const std::bad_alloc&) {
        throw OutOfMemoryError(path + ": out of memory while reading");
    }
}

WorkbookReader WorkbookReader::fromBytes(std::string name, std::string bytes,
                                         const ReaderOptions& options) {
    try {
        auto shared = std::make_shared<const std::string>(std::move(bytes));
        // The name is passed on without being moved, because the handler below still needs it for
        // its message.
        return WorkbookReader(openSource(std::move(shared), name, options));
    } catch (const std::bad_alloc&) {
        throw OutOfMemoryError(name + ": out of memory while reading");
    }
}

const std::vector<SheetInfo>& WorkbookReader::sheets() const {
    return _source->sheets();
}

std::size_t WorkbookReader::find(std::string_view name) const {
    const std::vector<SheetInfo>& all = sheets();
    // Names are compared exactly, case included; of several sheets with one name the first is
    // found.
    for (std::size_t i = 0; i < all.size(); ++i) {
        if (all[i].name == name) return i;
    }
    return npos;
}

void WorkbookReader::walkRows(std::size_t position,
                              const std::function<void(const RowValues&)>& onRow) {
    const std::vector<SheetInfo>& all = sheets();
    if (position >= all.size()) {
        // The message counts from 1: position 3 in a workbook of 3 sheets gives "no sheet at
        // position 4 of 3".
        throw ArgumentError("no sheet at position " + std::to_string(position + 1) + " of " +
                            std::to_string(all.size()));
    }
    if (all[position].kind != SheetKind::Worksheet) {
        throw StateError(
            "sheet '" + text::forMessage(all[position].name) + "' is " +
            (all[position].kind == SheetKind::ChartSheet ? "a chart sheet" : "no worksheet") +
            ", which holds no cells");
    }
    try {
        _source->walkRows(position, onRow);
    } catch (const std::bad_alloc&) {
        throw OutOfMemoryError("out of memory while reading sheet '" +
                               text::forMessage(all[position].name) + "'");
    }
}

std::vector<std::vector<OwnedValue>> WorkbookReader::readSheet(std::size_t position) {
    std::vector<std::vector<OwnedValue>> rows;
    walkRows(position, [&](const RowValues& row) {
        // The cells are copied into owned values since the row's views end with the call. Rows
        // without values arrive too, so rows[i] is row i of the sheet.
        std::vector<OwnedValue>& out = rows.emplace_back();
        out.reserve(row.cells.size());
        for (const Value& v : row.cells) out.emplace_back(v);
    });
    return rows;
}

}  // namespace quarn
