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

#include "decoder/src/spreadsheet_decoder.h"

namespace quarn {

namespace {

// The sheet name becomes part of a file name; it comes from the workbook, so a separator or a
// NUL in it must not lead the file elsewhere or cut its name short.
std::string safeFileNamePart(const std::string& sheetName) {
    const bool backslashSeparates = FileExtension::pathSeparator() == "\\";
    std::string out = sheetName;
    for (char& c : out) {
        if (c == '/' || c == '\0' || (backslashSeparates && c == '\\')) c = '_';
    }
    return out;
}

[[noreturn]] void throwWriteError(const std::string& path, int error) {
    throw FileSystemError("Cannot write " + path + ": " + std::strerror(error));
}

// Creates a new file with a unique name beside `path`. The kernel applies the umask to the mode
// given here, so the file gets the permissions of any newly created file.
int createTemporaryBeside(const std::string& path, std::string& temporary) {
    static std::atomic<unsigned> counter{0};
    for (int attempt = 0; attempt < 100; ++attempt) {
        char suffix[48];
        std::snprintf(
            suffix, sizeof suffix, ".%ld.%u.%08x", static_cast<long>(::getpid()),
            counter.fetch_add(1),
            static_cast<unsigned>(std::chrono::steady_clock::now().time_since_epoch().count()));
        temporary = path + suffix;
        const int fd = ::open(temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
        if (fd >= 0 || errno != EEXIST) return fd;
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

// Sends the tab-separated text of a sheet (cells joined by "\t", each row ended by "\n") to a
// file in pieces of a fixed size, so that a large sheet never stands in memory a second time as
// one text.
class SheetTextWriter {
  public:
    explicit SheetTextWriter(int fd) : _fd(fd), _buffer(new char[kSize]) {}

    // Returns 0 or the error number of the first failed write.
    int write(const Sheet& sheet) {
        for (const RowView row : sheet.rows()) {
            for (std::size_t j = 0; j < row.size(); ++j) {
                if (j > 0) _put('\t');
                _put(row[j]);
            }
            _put('\n');
            if (_error != 0) return _error;
        }
        _flush();
        return _error;
    }

  private:
    static constexpr std::size_t kSize = std::size_t{1} << 20;

    void _flush() {
        if (_error == 0 && _used > 0) _error = writeAll(_fd, _buffer.get(), _used);
        _used = 0;
    }
    void _put(char c) {
        if (_used == kSize) _flush();
        _buffer[_used++] = c;
    }
    void _put(std::string_view cell) {
        if (cell.empty()) return;  // an empty cell may have no text at all to copy from
        if (cell.size() > kSize - _used) {
            _flush();
            if (cell.size() > kSize) {
                if (_error == 0) _error = writeAll(_fd, cell.data(), cell.size());
                return;
            }
        }
        std::memcpy(_buffer.get() + _used, cell.data(), cell.size());
        _used += cell.size();
    }

    int _fd;
    std::unique_ptr<char[]> _buffer;
    std::size_t _used = 0;
    int _error = 0;
};

// Writes the sheet's text to a new file beside `path` and renames it over `path`, so that the
// file of that name is always either the old one whole or the new one whole, even when the disk
// fills up or the process dies half-way.
void replaceFileContents(const std::string& path, const Sheet& sheet) {
    std::string temporary;
    const int fd = createTemporaryBeside(path, temporary);
    if (fd < 0) throwWriteError(path, errno);
    // While it exists, a process stopped by a signal removes it on its way out.
    struct Registration {
        int slot;
        ~Registration() { TemporaryFiles::release(slot); }
    } registration{TemporaryFiles::add(temporary)};

    int error = 0;
    try {
        error = SheetTextWriter(fd).write(sheet);
    } catch (...) {
        ::close(fd);
        ::unlink(temporary.c_str());
        throw;
    }
    if (error == 0 && ::fsync(fd) != 0) error = errno;
    if (::close(fd) != 0 && error == 0) error = errno;
    if (error == 0 && ::rename(temporary.c_str(), path.c_str()) != 0) error = errno;
    if (error != 0) {
        ::unlink(temporary.c_str());
        throwWriteError(path, error);
    }
}

}  // namespace

Spreadsheet::Spreadsheet(File file_) : file(std::move(file_)) {
    _checkExtension();
}

Spreadsheet::Spreadsheet(std::string name, std::string bytes)
    : file(std::move(name)), _bytes(std::make_shared<const std::string>(std::move(bytes))) {
    _checkExtension();
}

std::string Spreadsheet::_getExtension() const {
    return _bytes ? FileExtension::getExtensionOfName(file) : FileExtension::getExtension(file);
}

void Spreadsheet::_checkExtension() const {
    const std::string extension = text::toLower(_getExtension());
    const auto supported = getSupportedFileExtensions();
    if (std::find(supported.begin(), supported.end(), extension) == supported.end()) {
        throw UnsupportedError("Unhandled format '." + extension + "'.");
    }
}

std::vector<std::string> Spreadsheet::getSupportedFileExtensions() {
    return {"xlsx", "xlsm", "ods", "csv", "tsv"};
}

Spreadsheet& Spreadsheet::readSync() {
    try {
        _readByExtension();
    } catch (const QuarnError&) {
        throw;
    } catch (const std::bad_alloc&) {
        throw;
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
        _parseWithSpreadsheetDecoder(_readBytes());
    } else if (extension == "csv" || extension == "tsv") {
        _parseDelimited(_readBytes());
    }
}

std::shared_ptr<const std::string> Spreadsheet::_readBytes() const {
    if (_bytes) return _bytes;
    return std::make_shared<const std::string>(readFileBytes(file.path()));
}

std::vector<File> Spreadsheet::writeSync(const std::string& sheetName, const File& target) {
    std::vector<File> written;
    for (const std::string& name : getSheets()) {
        if (name != sheetName) continue;
        const File out = getOutputFile(name, target);
        replaceFileContents(out.path(), *getSheet(name));
        written.push_back(out);
    }
    return written;
}

File Spreadsheet::getOutputFile(const std::string& sheetName, const File& target) {
    const std::string fileName =
        FileExtension::getName(target, false) + "_" + safeFileNamePart(sheetName) + ".tsv";
    const std::string separator = FileExtension::pathSeparator();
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

void Spreadsheet::_parseWithSpreadsheetDecoder(std::shared_ptr<const std::string> bytes) {
    // The bounds live as long as the decoder, whose tables keep a pointer to them.
    ReadBounds bounds(file.path(), bytes->size());
    std::unique_ptr<SpreadsheetDecoder> decoder = SpreadsheetDecoder::decodeBytes(*bytes, &bounds);
    // A file's bytes go before the sheets are made; bytes held in memory stay with the workbook.
    bytes.reset();
    // Each table's store becomes its sheet as it stands: no cell is copied.
    for (auto it = decoder->tables().begin(); it != decoder->tables().end(); ++it) {
        sheets.insert_or_assign(it->first, std::make_shared<Sheet>(std::move(it.value().store)));
    }
}

void Spreadsheet::_storeSheet(const std::string& name, std::shared_ptr<Sheet> sheet) {
    // Assigning to a present name keeps its place in the order.
    sheets[name] = std::move(sheet);
}

}  // namespace quarn
