#pragma once

#include <tsl/ordered_map.h>

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "pkg_core.h"
#include "read_limits.h"
#include "sheet.h"

namespace quarn {

class ArchiveBytes;

// What a workbook's file operations ask of the user's home: the import window's job works in
// the home's Documents and Downloads folders and checks them on its first file operation
// (Required); a converter or a server has no use for them and reads and writes anywhere,
// with no home at all (Ignored), creating nothing there.
enum class HomeFolders : unsigned char { Required, Ignored };

// A workbook: one file and its sheets by name, in the order the read path stored them.
//
// Threads: different Spreadsheet objects (and their sheets) may be used on different threads at
// the same time without any lock; the library keeps no unlocked state of its own between them.
// One object, or one sheet, used from several threads at once needs the caller's lock.
class Spreadsheet {
  public:
    const File file;
    tsl::ordered_map<std::string, std::shared_ptr<Sheet>> sheets;

    // Throws UnsupportedError "Unhandled format '.<ext>'." for an extension outside
    // getSupportedFileExtensions(). The file is not touched.
    explicit Spreadsheet(File file, HomeFolders homeFolders = HomeFolders::Required);
    // A workbook held in memory, such as an upload or a stored blob. `name` stands in for the
    // file's name: its extension chooses the format exactly as a file's does, and the errors name
    // it. readSync reads `bytes` by the same road as a file's content; nothing on disk is touched.
    // Throws as the constructor above for an unsupported extension.
    Spreadsheet(std::string name, std::string bytes,
                HomeFolders homeFolders = HomeFolders::Required);

    static std::vector<std::string> getSupportedFileExtensions();

    // How many threads readSync, writeSync and writeSheetsSync may use: 0 (the default) is one
    // per processor the process may run on (its CPU affinity, on Linux); 1 does all the work on
    // the calling thread and starts no thread.
    // The sheets, the files written and the errors are the same at every count. Threads are
    // started for one call and joined before it returns.
    Spreadsheet& setThreads(unsigned threads);
    // The threads a call may use, 0 resolved to the machine's cores.
    unsigned getThreads() const;
    // Bounds that readSync keeps beside the library's own, to hold a read tighter (see
    // ReadLimits); the default tightens nothing.
    Spreadsheet& setLimits(const ReadLimits& limits);
    const ReadLimits& getLimits() const { return _limits; }
    // Makes readSync read only the sheets of these names (as getSheets gives them, in the
    // workbook's order whatever the order here): the others are passed over, and an .xlsx does
    // not open their parts, so that a chart sheet or a damaged sheet not asked for is no error.
    // A name the workbook lacks is no error either. Without a call, every sheet is read.
    Spreadsheet& setSheets(std::vector<std::string> names);
    // The separator of a .csv file, read with the double quote and rows spanning lines without
    // the trial of separators; 0 (the default) tries them. Any one ASCII character that is no
    // line break nor the double quote; readSync refuses another with ArgumentError. A .tsv is
    // split at tabs whatever is set.
    Spreadsheet& setDelimiter(char delimiter);

    // The content of a workbook from an open file `fd` that may state no size (standard input, a
    // pipe, a device), for the constructor above: read to its end as readSync reads a file, and
    // refused with FormatError as soon as it gives more than a workbook may have
    // (docs/limits.md), or than `limits.fileBytes`. The errors name `name`. `fd` is not closed.
    static std::string readWorkbookBytes(int fd, const std::string& name,
                                         const ReadLimits& limits = {});

    // Reads every sheet of the file by its extension and stores it by name. Every failure reaches
    // the caller as a QuarnError; memory that runs out is an OutOfMemoryError naming the
    // workbook. No sheet of a failed read is stored. A file that states more bytes than a
    // workbook may have is refused before it is read; a device or a pipe is read in steps and
    // refused as soon as it has given more.
    Spreadsheet& readSync();
    // Writes the sheet of that name as tab-separated UTF-8 text beside `target`, under the name
    // <target name without extension>_<sheet name>.tsv; returns the files written.
    std::vector<File> writeSync(const std::string& sheetName, const File& target);
    // Writes the sheets of these names, in this order, as writeSync writes each (names the
    // workbook lacks are passed over), and calls `onWritten` with each file once it is complete
    // on disk, in the same order. The files are made durable in batches, which costs far less
    // than one sync per file for many small sheets. When a file cannot be written, the files
    // before it are complete and reported, the ones after it are not written, and the error is
    // raised. Memory that runs out is an OutOfMemoryError naming the workbook and the file.
    void writeSheetsSync(const std::vector<std::string>& sheetNames, const File& target,
                         const std::function<void(const File&)>& onWritten);
    // Reads the workbook and writes the sheets of these names as readSync followed by
    // writeSheetsSync would: the same files, the same reports and the same errors. A .csv or .tsv
    // is written without its sheet: its rows go from the file's text to the written file a piece
    // at a time, so that the sheet never stands in memory whole, and `sheets` is left as it was.
    // A workbook of another format is read with readSync, which stores its sheets, and written.
    void convertSheetsSync(const std::vector<std::string>& sheetNames, const File& target,
                           const std::function<void(const File&)>& onWritten);
    // The file that writeSync writes for a sheet of that name beside `target` (with the home's
    // folders checked first unless they are ignored).
    static File getOutputFile(const std::string& sheetName, const File& target,
                              HomeFolders homeFolders = HomeFolders::Required);
    // The same file name with another extension than ".tsv", such as ".csv" (with its dot).
    static File getOutputFile(const std::string& sheetName, const File& target,
                              HomeFolders homeFolders, std::string_view extension);

    // The stored sheet, or a new empty sheet that is not stored.
    std::shared_ptr<Sheet> getSheet(const std::string& name) const;
    std::vector<std::string> getSheets() const;
    // The sheet of the first name, or Sheet::zero() for a workbook without sheets.
    std::shared_ptr<Sheet> getFirstSheet() const;
    bool isEmpty() const;

  private:
    // The bytes given to the constructor; null for a workbook read from its file.
    std::shared_ptr<const std::string> _bytes;
    unsigned _threads = 0;
    ReadLimits _limits;
    // The sheets readSync reads; none given: all.
    std::optional<std::vector<std::string>> _sheetNames;
    char _delimiter = 0;
    HomeFolders _homeFolders = HomeFolders::Required;

    // The file's extension as written. A workbook held in memory has only a name, so it is taken
    // without the directory registry that the file helpers create: reading bytes needs no home
    // folder and touches nothing on disk.
    std::string _getExtension() const;
    // Throws UnsupportedError for an extension outside getSupportedFileExtensions().
    void _checkExtension() const;
    void _readByExtension();

    // The workbook's content: the bytes given, or the file read whole now. The read paths drop
    // their reference as soon as they are done with it, so a file's bytes do not outlive the read.
    std::shared_ptr<const std::string> _readBytes() const;
    // The content of an archive: the bytes given, or a regular file read at positions, as its
    // decoding asks for them (another file is read whole now, as _readBytes reads it).
    std::shared_ptr<const ArchiveBytes> _archiveBytes() const;
    // `tsv` for a .tsv file, which is split at tabs without trying separators.
    void _parseDelimited(std::shared_ptr<const std::string> bytes, bool tsv);
    // convertSheetsSync's writing of a delimited file's sheet as the file `out`.
    void _streamDelimited(bool tsv, const File& out,
                          const std::function<void(const File&)>& onWritten);
    void _parseWithSpreadsheetDecoder(std::shared_ptr<const ArchiveBytes> bytes);
    void _storeSheet(const std::string& name, std::shared_ptr<Sheet> sheet);
};

}  // namespace quarn
