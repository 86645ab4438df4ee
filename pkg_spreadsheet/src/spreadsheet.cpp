#include "spreadsheet.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <memory>
#include <new>
#include <string_view>
#include <system_error>
#include <utility>
#include <vector>

#include "decoder/src/archive/archive_bytes.h"
#include "decoder/src/spreadsheet_decoder.h"
#include "delimited/delimited_reader.h"
#include "delimited/delimited_stream.h"
#include "parallel/piece_sizes.h"
#include "parallel/workers.h"
#include "store/read_bounds.h"
#include "store/sheet_text.h"

namespace quarn {

namespace {

// The sheet name becomes part of a file name; it comes from the workbook, so a separator or a
// NUL in it must not lead the file elsewhere or cut its name short, and a control character (a
// line break, a tab, an escape) must not break the line on which the file's path is printed.
std::string safeFileNamePart(const std::string& sheetName, const std::string& separator) {
    const bool backslashSeparates = separator == "\\";
    std::string out = sheetName;
    for (char& c : out) {
        const auto u = static_cast<unsigned char>(c);
        if (c == '/' || u < 0x20 || u == 0x7F || (backslashSeparates && c == '\\')) c = '_';
    }
    return out;
}

[[noreturn]] void throwWriteError(const std::string& path, int error) {
    throw FileSystemError("Cannot write " + path + ": " + std::generic_category().message(error));
}

// Creates a new file with a unique name beside `path`, registered in TemporaryFiles (`slot`)
// before it exists, so that a process stopped by a signal at any moment removes it. The name
// holds the process id, so a name taken already is a stale file of an earlier process. The
// kernel applies the umask to the mode given here, so the file gets the permissions of any newly
// created file.
int createTemporaryBeside(const std::string& path, std::string& temporary, int& slot) {
    static std::atomic<unsigned> counter{0};
    for (int attempt = 0; attempt < 100; ++attempt) {
        char suffix[48];
        std::snprintf(
            suffix, sizeof suffix, ".%ld.%u.%08x", static_cast<long>(::getpid()),
            counter.fetch_add(1),
            static_cast<unsigned>(std::chrono::steady_clock::now().time_since_epoch().count()));
        temporary = path + suffix;
        slot = TemporaryFiles::add(temporary);
        const int fd = ::open(temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
        if (fd >= 0) return fd;
        const int error = errno;
        TemporaryFiles::release(slot);
        slot = -1;
        if (error != EEXIST) {
            errno = error;
            return -1;
        }
    }
    errno = EEXIST;
    return -1;
}

// Writes everything to `fd`; returns 0 or the error number.
int writeAll(int fd, const char* data, std::size_t size) {
    std::size_t written = 0;
    while (written < size) {
        const ssize_t n = ::write(fd, data + written, size - written);
        if (n < 0) {
            if (errno == EINTR) continue;
            return errno;
        }
        written += static_cast<std::size_t>(n);
    }
    return 0;
}

// Writes a new file's text in order and has the system start sending each few MiB of it to the
// disk as soon as they are written, so that the disk works while the rest is formatted and the
// sync at the end finds little left to send. The sync still makes the file durable; starting
// early only changes when the disk does the work.
class FileText {
  public:
    explicit FileText(int fd) : _fd(fd), _sendEvery(detail::pieceSizes().writeSendBytes) {}

    // Returns 0 or the error number.
    int write(const char* data, std::size_t size) {
        if (size == 0) return 0;
        const int error = writeAll(_fd, data, size);
        if (error != 0) return error;
        _written += size;
#if defined(__linux__)
        // Whole pages only: the next write goes on in the last page, which must not be on its
        // way to the disk then (a system may make the write wait until it is there).
        const std::size_t upTo = _written / kPage * kPage;
        if (upTo > _sent && upTo - _sent >= _sendEvery) {
            const int sent =
                ::sync_file_range(_fd, static_cast<off_t>(_sent), static_cast<off_t>(upTo - _sent),
                                  SYNC_FILE_RANGE_WRITE);
            _sent = upTo;
            // A file that cannot be sent early is sent whole at the sync. Any other failure
            // (the disk is full, or failed) is the write's: it is not left for the sync to find.
            if (sent != 0 && errno != EINVAL && errno != ENOSYS && errno != ESPIPE &&
                errno != EOPNOTSUPP) {
                return errno;
            }
        }
#endif
        return 0;
    }

    // Throws away what was written, to write the text again from its start. Returns 0 or the
    // error number.
    int restart() {
        if (::ftruncate(_fd, 0) != 0 || ::lseek(_fd, 0, SEEK_SET) < 0) return errno;
        _written = 0;
        _sent = 0;
        return 0;
    }

  private:
    static constexpr std::size_t kPage = 4096;

    int _fd;
    std::size_t _sendEvery;
    std::size_t _written = 0;
    std::size_t _sent = 0;
};

// Sends the tab-separated text of a sheet to a file in pieces of a fixed size, so that a large
// sheet never stands in memory a second time as one text.
class SheetTextWriter {
  public:
    explicit SheetTextWriter(int fd) : _file(fd), _buffer(new char[kSize]) {}

    // Returns 0 or the error number of the first failed write.
    int write(const Sheet& sheet) {
        detail::putSheetText(detail::storeOf(sheet), _buffer.get(), kSize,
                             [&](const char* data, std::size_t size) {
                                 _error = _file.write(data, size);
                                 return _error == 0;
                             });
        return _error;
    }

  private:
    static constexpr std::size_t kSize = std::size_t{1} << 20;

    FileText _file;
    std::unique_ptr<char[]> _buffer;
    int _error = 0;
};

// A stretch of a sheet's text: the cells [from, to) in row order. The cells up to `formattedTo`
// are in the buffer; a short cell is copied there, a large one stays where it is in the sheet and
// is written from there, at its offset among the buffer's bytes.
struct TextPiece {
    std::size_t from = 0;
    std::size_t to = 0;
    std::size_t formattedTo = 0;
    std::size_t bytes = 0;  // the bytes the buffer holds
    std::unique_ptr<char[]> buffer;
    detail::LargeCells large;
};

// Writes the tab-separated text of a large sheet, the same bytes SheetTextWriter writes: pieces
// of the text are formatted on the workers, and written to the file in their order on the
// calling thread. A piece takes as many cells as the last one needed for about
// SheetPieceSizes::writePieceBytes; its buffer holds twice that, and when its cells need more,
// the calling thread formats and writes the rest itself. So a few buffers of fixed size are in
// flight, used again and again, and the writing takes a few MiB whatever the sheet's size.
class ParallelSheetTextWriter {
  public:
    ParallelSheetTextWriter(int fd, const detail::Workers& workers)
        : _file(fd),
          _workers(workers),
          _sizes(detail::pieceSizes()),
          _capacity(std::max(_sizes.writePieceBytes * 2, _sizes.writeLargeCell + 2)) {}

    // Returns 0 or the error number of the first failed write; nothing is written after it.
    int write(const Sheet& sheet) {
        const std::size_t columns = static_cast<std::size_t>(sheet.getColumnCount());
        const std::size_t cells = sheet.getRowCount() * columns;
        std::size_t next = 0;
        // The cells a piece takes: at first as if a cell took 16 bytes, then as many as took
        // about writePieceBytes in the last piece.
        std::size_t pieceCells = std::max<std::size_t>(_sizes.writePieceBytes / 16, 1);
        std::vector<std::unique_ptr<char[]>> spare;
        _workers.pipeline<TextPiece>(
            _workers.piecesInFlight(2),
            [&](TextPiece& piece) {
                if (_error != 0 || next == cells) return false;
                if (!spare.empty()) {
                    piece.buffer = std::move(spare.back());
                    spare.pop_back();
                }
                piece.from = next;
                piece.to = std::min(cells, next + pieceCells);
                next = piece.to;
                return true;
            },
            [&](TextPiece& piece) { _format(sheet, piece, piece.from); },
            [&](TextPiece& piece) {
                std::size_t bytes = _send(piece);
                while (_error == 0 && piece.formattedTo < piece.to) {
                    _format(sheet, piece, piece.formattedTo);
                    bytes += _send(piece);
                }
                // At most twice as many cells as before: a stretch of empty cells must not make
                // the next pieces so long that the calling thread formats most of them.
                const std::size_t taken = piece.to - piece.from;
                pieceCells = std::clamp<std::size_t>(
                    _sizes.writePieceBytes * taken / std::max<std::size_t>(bytes, 1), 1,
                    pieceCells * 2);
                spare.push_back(std::move(piece.buffer));
            });
        return _error;
    }

  private:
    // Formats the piece's cells from `from` on into its buffer, as many as it holds.
    void _format(const Sheet& sheet, TextPiece& piece, std::size_t from) const {
        if (!piece.buffer) piece.buffer.reset(new char[_capacity]);
        piece.large.clear();
        const detail::FormattedText text =
            detail::formatSheetText(detail::storeOf(sheet), from, piece.to, piece.buffer.get(),
                                    _capacity, _sizes.writeLargeCell, piece.large);
        piece.formattedTo = text.next;
        piece.bytes = text.bytes;
    }

    // Writes what the piece's buffer holds; returns the bytes of text it stands for.
    std::size_t _send(const TextPiece& piece) {
        std::size_t bytes = piece.bytes;
        for (const auto& cell : piece.large) bytes += cell.second.size();
        detail::putFormatted(piece.buffer.get(), piece.bytes, piece.large,
                             [&](const char* data, std::size_t size) {
                                 if (_error == 0) _error = _file.write(data, size);
                                 return _error == 0;
                             });
        return bytes;
    }

    FileText _file;
    const detail::Workers& _workers;
    const detail::PieceSizes& _sizes;
    std::size_t _capacity;  // of every piece's buffer
    int _error = 0;
};

// Writes the sheet's text to the file: a large sheet on the workers, any other on the calling
// thread. Returns 0 or the error number of the first failed write.
int writeSheetText(int fd, const Sheet& sheet, unsigned threads) {
    const std::size_t cells =
        sheet.getRowCount() * static_cast<std::size_t>(sheet.getColumnCount());
    const detail::Workers workers(cells >= detail::pieceSizes().parallelFromCells ? threads : 1);
    if (!workers.parallel()) return SheetTextWriter(fd).write(sheet);
    return ParallelSheetTextWriter(fd, workers).write(sheet);
}

// A sheet's text written to a temporary file beside its target, not yet renamed over it.
struct PendingFile {
    File target;
    std::string temporary;
    int fd = -1;
    int slot = -1;  // in TemporaryFiles, while the temporary exists
};

// Forgets a temporary file that is not to be renamed: closes and removes it.
void discard(PendingFile& file) {
    if (file.fd >= 0) ::close(file.fd);
    file.fd = -1;
    ::unlink(file.temporary.c_str());
    TemporaryFiles::release(file.slot);
    file.slot = -1;
}

// Writes the sheet's text to a new file beside the target, left open for the sync.
PendingFile writeTemporary(const File& target, const Sheet& sheet, unsigned threads) {
    PendingFile file{target, {}, -1, -1};
    // While it exists, a process stopped by a signal removes it on its way out.
    file.fd = createTemporaryBeside(target.path(), file.temporary, file.slot);
    if (file.fd < 0) throwWriteError(target.path(), errno);
    int error = 0;
    try {
        error = writeSheetText(file.fd, sheet, threads);
    } catch (...) {
        discard(file);
        throw;
    }
    if (error != 0) {
        discard(file);
        throwWriteError(target.path(), error);
    }
    return file;
}

// Makes the directory's entries (the renames) durable. A file system that cannot sync a
// directory says so with EINVAL; its renames are as durable as it makes them.
int syncDirectory(const std::string& path) {
    const std::string directory = parentPath(path);
    const int fd =
        ::open(directory.empty() ? "." : directory.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) return 0;
    int error = 0;
    if (::fsync(fd) != 0 && errno != EINVAL) error = errno;
    ::close(fd);
    return error;
}

// Makes the written temporaries durable, then renames each over its target, so that the file of
// that name is always either the old one whole or the new one whole, even when the disk fills up
// or the process dies half-way. Returns how many were renamed; when that is fewer than all,
// `error` holds the error of the first that was not, and the rest are removed. Many files are
// synced with one call for their whole file system, one file with a call of its own.
std::size_t commit(std::vector<PendingFile>& files, int& error) {
    error = 0;
    std::size_t failed = files.size();  // the first file whose sync failed
#if defined(__linux__)
    if (files.size() > 1) {
        if (::syncfs(files.front().fd) != 0) {
            error = errno;
            failed = 0;
        }
    } else
#endif
    {
        for (std::size_t i = 0; i < files.size() && error == 0; ++i) {
            if (::fsync(files[i].fd) != 0) {
                error = errno;
                failed = i;
            }
        }
    }
    std::size_t renamed = 0;
    for (std::size_t i = 0; i < files.size(); ++i) {
        PendingFile& file = files[i];
        const int closed = ::close(file.fd) == 0 ? 0 : errno;
        file.fd = -1;
        if (i < failed && error == 0 && closed != 0) {
            error = closed;
            failed = i;
        }
        if (i < failed && error == 0 &&
            ::rename(file.temporary.c_str(), file.target.path().c_str()) != 0) {
            error = errno;
            failed = i;
        }
        if (i < failed) {
            TemporaryFiles::release(file.slot);
            file.slot = -1;
            ++renamed;
        } else {
            discard(file);
        }
    }
    if (renamed > 0) {
        const int directoryError = syncDirectory(files.front().target.path());
        if (directoryError != 0 && error == 0) {
            // The files are whole, but their new names may not last: none is reported.
            error = directoryError;
            renamed = 0;
        }
    }
    return renamed;
}

// A workbook's regular file, read a stretch at a time by the threads of a stream, with what its
// state was when it was opened.
class StreamedFile final : public detail::DelimitedFile {
  public:
    // The file at `path`, or null when it is smaller than `fewest` bytes, cannot be opened or is
    // no regular file (the whole read tells why, or reads it as a stream). A file that states
    // more bytes than `limit` takes is refused with its error.
    static std::unique_ptr<StreamedFile> open(const std::string& path, std::uint64_t fewest,
                                              const ReadLimit& limit) {
        struct stat named {};
        if (::stat(path.c_str(), &named) != 0 || !S_ISREG(named.st_mode) ||
            static_cast<std::uint64_t>(named.st_size) < fewest) {
            return nullptr;
        }
        const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
        if (fd < 0) return nullptr;
        struct stat state {};
        if (::fstat(fd, &state) != 0 || !S_ISREG(state.st_mode)) {
            ::close(fd);
            return nullptr;
        }
        std::unique_ptr<StreamedFile> file(new StreamedFile(path, fd, state));
        if (file->size() > limit.most) limit.tooLarge(file->size());
        return file;
    }
    ~StreamedFile() override { ::close(_fd); }
    StreamedFile(const StreamedFile&) = delete;
    StreamedFile& operator=(const StreamedFile&) = delete;

    std::size_t size() const override { return static_cast<std::size_t>(_state.st_size); }
    bool read(std::size_t offset, std::size_t count, char* out) const override {
        for (std::size_t done = 0; done < count;) {
            const ssize_t got =
                ::pread(_fd, out + done, count - done, static_cast<off_t>(offset + done));
            if (got < 0) {
                if (errno == EINTR) continue;
                throw FileSystemError(
                    _path + ": cannot read file: " + std::generic_category().message(errno));
            }
            if (got == 0) return false;
            done += static_cast<std::size_t>(got);
        }
        return true;
    }
    bool unchanged() const override {
        struct stat now {};
        return ::fstat(_fd, &now) == 0 && now.st_size == _state.st_size &&
               now.st_ino == _state.st_ino && now.st_mtim.tv_sec == _state.st_mtim.tv_sec &&
               now.st_mtim.tv_nsec == _state.st_mtim.tv_nsec &&
               now.st_ctim.tv_sec == _state.st_ctim.tv_sec &&
               now.st_ctim.tv_nsec == _state.st_ctim.tv_nsec;
    }

  private:
    StreamedFile(std::string path, int fd, const struct stat& state)
        : _path(std::move(path)), _fd(fd), _state(state) {}

    std::string _path;
    int _fd;
    struct stat _state;
};

}  // namespace

Spreadsheet::Spreadsheet(File file_, HomeFolders homeFolders)
    : file(std::move(file_)), _homeFolders(homeFolders) {
    _checkExtension();
}

Spreadsheet::Spreadsheet(std::string name, std::string bytes, HomeFolders homeFolders)
    : file(std::move(name)),
      _bytes(std::make_shared<const std::string>(std::move(bytes))),
      _homeFolders(homeFolders) {
    _checkExtension();
}

std::string Spreadsheet::_getExtension() const {
    return _bytes || _homeFolders == HomeFolders::Ignored ? FileExtension::getExtensionOfName(file)
                                                          : FileExtension::getExtension(file);
}

void Spreadsheet::_checkExtension() const {
    const std::string extension = text::toLower(_getExtension());
    const auto supported = getSupportedFileExtensions();
    if (std::find(supported.begin(), supported.end(), extension) == supported.end()) {
        throw UnsupportedError("Unhandled format '." + text::forMessage(extension) + "'.");
    }
}

std::vector<std::string> Spreadsheet::getSupportedFileExtensions() {
    return {"xlsx", "xlsm", "ods", "csv", "tsv"};
}

Spreadsheet& Spreadsheet::setThreads(unsigned threads) {
    _threads = threads;
    return *this;
}

Spreadsheet& Spreadsheet::setLimits(const ReadLimits& limits) {
    _limits = limits;
    return *this;
}

Spreadsheet& Spreadsheet::setSheets(std::vector<std::string> names) {
    _sheetNames = std::move(names);
    return *this;
}

unsigned Spreadsheet::getThreads() const {
    return detail::Workers(_threads).count();
}

Spreadsheet& Spreadsheet::readSync() {
    // One budget of threads for the whole read, however its work nests.
    const detail::ThreadBudget::Scope budget(_threads);
    try {
        _readByExtension();
    } catch (const QuarnError&) {
        throw;
    } catch (const std::bad_alloc&) {
        // Whatever asked for the memory, the caller learns which workbook was too large for it.
        throw OutOfMemoryError(file.path() + ": out of memory while reading");
    } catch (const std::exception& e) {
        // A library below us failed in a way of its own; the caller sees one kind of error, and
        // it names the workbook.
        throw FormatError(file.path() + ": " + e.what());
    }
    return *this;
}

void Spreadsheet::_readByExtension() {
    const std::string extension = text::toLower(_getExtension());
    if (extension == "xlsx" || extension == "xlsm" || extension == "ods") {
        _parseWithSpreadsheetDecoder(_archiveBytes());
    } else if (extension == "csv" || extension == "tsv") {
        _parseDelimited(_readBytes(), extension == "tsv");
    }
}

namespace {

// The bound on a workbook's bytes, refused with its error naming the workbook `name`.
ReadLimit workbookLimit(const std::string& name, const ReadLimits& limits) {
    return {detail::ReadBounds::maxWorkbookBytes(limits), [&name, limits](std::uint64_t stated) {
                detail::ReadBounds::failWorkbookBytes(name, stated, limits);
            }};
}

}  // namespace

std::shared_ptr<const std::string> Spreadsheet::_readBytes() const {
    const ReadLimit limit = workbookLimit(file.path(), _limits);
    if (_bytes) {
        if (_bytes->size() > limit.most) limit.tooLarge(_bytes->size());
        return _bytes;
    }
    const detail::Workers workers(_threads);
    if (!workers.parallel()) {
        return std::make_shared<const std::string>(readFileBytes(file.path(), limit, nullptr));
    }
    const ForEachPiece forEach = [&](std::size_t pieces,
                                     const std::function<void(std::size_t)>& piece) {
        workers.forEach(pieces, piece);
    };
    return std::make_shared<const std::string>(readFileBytes(file.path(), limit, &forEach));
}

std::shared_ptr<const ArchiveBytes> Spreadsheet::_archiveBytes() const {
    if (!_bytes) {
        if (std::shared_ptr<const ArchiveBytes> opened =
                FileArchiveBytes::open(file.path(), workbookLimit(file.path(), _limits))) {
            return opened;
        }
    }
    return std::make_shared<HeldArchiveBytes>(_readBytes());
}

std::string Spreadsheet::readWorkbookBytes(int fd, const std::string& name,
                                           const ReadLimits& limits) {
    try {
        return readStreamBytes(fd, name, workbookLimit(name, limits));
    } catch (const std::bad_alloc&) {
        throw OutOfMemoryError(name + ": out of memory while reading");
    }
}

std::vector<File> Spreadsheet::writeSync(const std::string& sheetName, const File& target) {
    std::vector<File> written;
    writeSheetsSync({sheetName}, target, [&](const File& out) { written.push_back(out); });
    return written;
}

void Spreadsheet::writeSheetsSync(const std::vector<std::string>& sheetNames, const File& target,
                                  const std::function<void(const File&)>& onWritten) {
    const detail::ThreadBudget::Scope budget(_threads);
    // Files written and not yet synced; a batch is bounded, so that the files it holds open and
    // the registry of temporaries stay small.
    constexpr std::size_t kBatch = 128;
    std::vector<PendingFile> batch;
    batch.reserve(std::min(kBatch, sheetNames.size()));
    // Syncs and renames the batch and reports its files; raises the error of the first file that
    // could not be made durable.
    auto flush = [&] {
        int error = 0;
        const std::size_t renamed = commit(batch, error);
        const std::string errorPath =
            error != 0 ? batch[std::min(renamed, batch.size() - 1)].target.path() : std::string();
        std::vector<File> done;
        done.reserve(renamed);
        for (std::size_t i = 0; i < renamed; ++i) done.push_back(batch[i].target);
        batch.clear();
        for (const File& out : done) onWritten(out);
        if (error != 0) throwWriteError(errorPath, error);
    };
    std::string writing;  // the file being written, for a message
    try {
        for (const std::string& name : sheetNames) {
            const auto it = sheets.find(name);
            if (it == sheets.end()) continue;
            const File out = getOutputFile(name, target, _homeFolders);
            writing = out.path();
            try {
                batch.push_back(writeTemporary(out, *it->second, getThreads()));
            } catch (...) {
                // The files before this one are complete and reported first.
                flush();
                throw;
            }
            if (batch.size() == kBatch) flush();
        }
        flush();
    } catch (...) {
        for (PendingFile& pending : batch) discard(pending);
        try {
            throw;
        } catch (const std::bad_alloc&) {
            throw OutOfMemoryError(file.path() + ": out of memory while writing" +
                                   (writing.empty() ? std::string() : " " + writing));
        }
    }
}

void Spreadsheet::convertSheetsSync(const std::vector<std::string>& sheetNames, const File& target,
                                    const std::function<void(const File&)>& onWritten) {
    const std::string extension = text::toLower(_getExtension());
    const bool delimited = extension == "csv" || extension == "tsv";
    // The one sheet of a delimited file, "Sheet1", is streamed when it is read and written; in
    // any other case the read alone decides what happens, as readSync's does.
    const auto named = [](const std::vector<std::string>& names) {
        return std::count(names.begin(), names.end(), "Sheet1");
    };
    if (!delimited || (_sheetNames && named(*_sheetNames) == 0) || named(sheetNames) != 1) {
        readSync();
        writeSheetsSync(sheetNames, target, onWritten);
        return;
    }
    const detail::ThreadBudget::Scope budget(_threads);
    try {
        _streamDelimited(extension == "tsv", getOutputFile("Sheet1", target, _homeFolders),
                         onWritten);
    } catch (const QuarnError&) {
        throw;
    } catch (const std::bad_alloc&) {
        throw OutOfMemoryError(file.path() + ": out of memory while reading");
    } catch (const std::exception& e) {
        throw FormatError(file.path() + ": " + e.what());
    }
}

void Spreadsheet::_streamDelimited(bool tsv, const File& out,
                                   const std::function<void(const File&)>& onWritten) {
    const unsigned threads = getThreads();
    // A large regular file is read as the stream goes; any other input (bytes in memory, a small
    // file, a device, a pipe, a file that cannot be opened) is read whole first, as readSync
    // reads it, with its errors.
    std::unique_ptr<StreamedFile> opened;
    if (!_bytes) {
        opened = StreamedFile::open(file.path(), detail::pieceSizes().streamedFileFrom,
                                    workbookLimit(file.path(), _limits));
    }
    std::shared_ptr<const std::string> bytes;
    if (!opened) bytes = _readBytes();
    std::vector<PendingFile> batch;
    batch.push_back(PendingFile{out, {}, -1, -1});
    PendingFile& pending = batch.front();
    // While it exists, a process stopped by a signal removes it on its way out.
    pending.fd = createTemporaryBeside(out.path(), pending.temporary, pending.slot);
    if (pending.fd < 0) throwWriteError(out.path(), errno);
    try {
        FileText text(pending.fd);
        int error = 0;
        const detail::StreamOut sink{[&](const char* data, std::size_t size) {
                                         if (error == 0) error = text.write(data, size);
                                         return error == 0;
                                     },
                                     [&] {
                                         if (error == 0) error = text.restart();
                                         return error == 0;
                                     }};
        detail::FileStream streamed = detail::FileStream::wholeText;
        if (opened) {
            streamed = detail::streamDelimitedFile(file.path(), *opened, tsv, threads, _limits,
                                                   _delimiter, sink);
            opened.reset();
            if (streamed == detail::FileStream::wholeText) {
                // Its text converted whole, or read again as one: what was put is of no use.
                sink.restart();
                bytes = _readBytes();
            }
        }
        if (streamed == detail::FileStream::wholeText) {
            streamed = detail::streamDelimitedSheet(file.path(), bytes, tsv, threads, _limits,
                                                    _delimiter, sink)
                           ? detail::FileStream::written
                           : detail::FileStream::readWhole;
        }
        if (streamed == detail::FileStream::written) {
            if (error != 0) throwWriteError(out.path(), error);
        } else {
            // Rows the stream cannot follow exactly: the sheet is read whole, as readSync reads it.
            discard(pending);
            pending.temporary.clear();
            if (!bytes) bytes = _readBytes();
            const Sheet sheet(detail::readDelimitedSheet(file.path(), std::move(bytes), tsv,
                                                         threads, 0, _limits, _delimiter),
                              threads);
            pending = writeTemporary(out, sheet, threads);
        }
    } catch (...) {
        discard(pending);
        throw;
    }
    bytes.reset();
    int error = 0;
    if (commit(batch, error) == 1) onWritten(out);
    if (error != 0) throwWriteError(out.path(), error);
}

File Spreadsheet::getOutputFile(const std::string& sheetName, const File& target,
                                HomeFolders homeFolders) {
    return getOutputFile(sheetName, target, homeFolders, ".tsv");
}

File Spreadsheet::getOutputFile(const std::string& sheetName, const File& target,
                                HomeFolders homeFolders, std::string_view extension) {
    const bool home = homeFolders == HomeFolders::Required;
    // With the home's folders, their registry is made (and checked) first.
    const std::string separator =
        home ? FileExtension::pathSeparator() : FileExtension::hostPathSeparator();
    const std::string name =
        home ? FileExtension::getName(target, false) : FileExtension::getNameOfPath(target, false);
    const std::string fileName =
        name + "_" + safeFileNamePart(sheetName, separator) + std::string(extension);
    return File(FileExtension::mergeDoubledSeparators(
        parentPath(target.path()) + separator + fileName, separator));
}

std::shared_ptr<Sheet> Spreadsheet::getSheet(const std::string& name) const {
    const auto it = sheets.find(name);
    if (it != sheets.end()) return it->second;
    return std::make_shared<Sheet>();
}

std::vector<std::string> Spreadsheet::getSheets() const {
    std::vector<std::string> names;
    names.reserve(sheets.size());
    for (const auto& entry : sheets) names.push_back(entry.first);
    return names;
}

std::shared_ptr<Sheet> Spreadsheet::getFirstSheet() const {
    if (isEmpty()) return Sheet::zero();
    return getSheet(sheets.begin()->first);
}

bool Spreadsheet::isEmpty() const {
    return sheets.empty();
}

Spreadsheet& Spreadsheet::setDelimiter(char delimiter) {
    _delimiter = delimiter;
    return *this;
}

void Spreadsheet::_parseDelimited(std::shared_ptr<const std::string> bytes, bool tsv) {
    const unsigned threads = getThreads();
    if (_sheetNames &&
        std::find(_sheetNames->begin(), _sheetNames->end(), "Sheet1") == _sheetNames->end()) {
        return;
    }
    sheets["Sheet1"] =
        std::make_shared<Sheet>(detail::readDelimitedSheet(file.path(), std::move(bytes), tsv,
                                                           threads, 0, _limits, _delimiter),
                                threads);
}

void Spreadsheet::_parseWithSpreadsheetDecoder(std::shared_ptr<const ArchiveBytes> bytes) {
    // The bounds live as long as the decoder, whose tables keep a pointer to them.
    ReadBounds bounds(file.path(), static_cast<std::size_t>(bytes->size()), _limits);
    std::optional<SheetFilter> filter;
    if (_sheetNames) filter = SheetFilter{*_sheetNames};
    // A file's bytes (or its descriptor) go before the sheets are made; bytes held in memory stay
    // with the workbook.
    std::unique_ptr<SpreadsheetDecoder> decoder = SpreadsheetDecoder::decodeArchive(
        std::move(bytes), &bounds, getThreads(), filter ? &*filter : nullptr);
    // Each table's store becomes its sheet as it stands: no cell is copied. The tables are taken
    // from the last, and each one goes as its sheet is made, so that a workbook of many small
    // sheets does not hold them twice. Sheets large enough to be worth a thread of their own are
    // made (normalised) side by side afterwards; small ones are made at once, since a workbook of
    // many small sheets gains nothing from threads but the memory their heaps hold.
    constexpr std::size_t kSideBySideCells = 4096;
    const unsigned threads = getThreads();
    TableMap& tables = decoder->tables();
    std::vector<std::pair<std::string, std::shared_ptr<Sheet>>> made;
    std::vector<std::pair<std::size_t, SheetStore>> large;  // place in `made`, store
    made.reserve(tables.size());
    while (!tables.empty()) {
        auto last = std::prev(tables.end());
        // A decoder that reads every sheet whatever the filter: the others go unmade.
        if (filter && !filter->keeps(last->first)) {
            tables.pop_back();
            continue;
        }
        SheetStore& store = last.value().store;
        if (threads != 1 && store.rows() * store.columns() >= kSideBySideCells) {
            large.emplace_back(made.size(), std::move(store));
            made.emplace_back(last->first, nullptr);
        } else {
            made.emplace_back(last->first, std::make_shared<Sheet>(std::move(store), threads));
        }
        tables.pop_back();
    }
    decoder.reset();
    detail::Workers(large.size() > 1 ? threads : 1).forEach(large.size(), [&](std::size_t i) {
        made[large[i].first].second = std::make_shared<Sheet>(std::move(large[i].second), threads);
    });
    large.clear();
    for (auto it = made.rbegin(); it != made.rend(); ++it) {
        sheets.insert_or_assign(std::move(it->first), std::move(it->second));
    }
}

void Spreadsheet::_storeSheet(const std::string& name, std::shared_ptr<Sheet> sheet) {
    // Assigning to a present name keeps its place in the order.
    sheets[name] = std::move(sheet);
}

}  // namespace quarn
