// sheet2tsv: converts the sheets of a workbook (.xlsx, .xlsm, .ods, .csv, .tsv) into
// tab-separated text files (or JSON Lines or CSV of the values as written), or lists them.

#include <fcntl.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <cstdio>
#include <exception>
#include <functional>
#include <map>
#include <mutex>
#include <new>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>
#include <thread>
#include <utility>
#include <vector>

#include "ordered_output.h"
#include "output_file.h"
#include "output_folder.h"
#include "pkg_spreadsheet.h"
#include "progress_line.h"
#include "quarn_version.h"
#include "sheet_choice.h"
#include "value_text.h"

namespace {

using quarn::sheet2tsv::quotedName;
using quarn::sheet2tsv::SheetPick;

// The same lines stand in the manual page's synopsis and in the README.
constexpr const char* kUsage =
    "usage: sheet2tsv [--sheet NAME]... [--sheet-index N]... [--format FORM] [--delimiter C] "
    "[--threads N] WORKBOOK TARGET\n"
    "       sheet2tsv [--sheet NAME]... [--sheet-index N]... [--format FORM] [--delimiter C] "
    "[--threads N] --name NAME - TARGET\n"
    "       sheet2tsv [--sheet NAME]... [--sheet-index N]... [--format FORM] [--delimiter C] "
    "[--threads N] [--quiet] WORKBOOK... --output-dir DIR\n"
    "       sheet2tsv --list [--long] WORKBOOK...\n"
    "       sheet2tsv --help\n"
    "       sheet2tsv --version";

constexpr const char* kHelp = R"(
Reads WORKBOOK (.xlsx, .xlsm, .ods, .csv or .tsv) and writes each selected sheet as tab-separated
UTF-8 text, one line per row. The file of sheet NAME is written beside TARGET under the name
<TARGET without its extension>_<NAME>.tsv (.jsonl or .csv with --format), replacing a file of
that name; each written file's path is printed on its own line. TARGET itself is neither read nor
written; it names a file (it may end in a folder name, but not in "/").

  --sheet NAME  select the sheet NAME (repeatable); without it and --sheet-index every worksheet
                is written, in the workbook's order, and each chart sheet is named on standard
                error as skipped. A name the workbook lacks is an error that lists the
                workbook's sheets.
  --sheet-index N
                select the sheet at position N (repeatable, with --sheet too): 1 is the first
                sheet in the workbook's order, chart sheets counted.
  --format FORM tsv (the default): cells trimmed, line breaks and tabs written as markers;
                jsonl: JSON Lines of the values as written, one JSON array per row; csv: the same
                values as comma-separated text (RFC 4180 quoting, line feeds).
  --delimiter C read a .csv with the separator C (",", ";", "tab" or any one character) and the
                double quote, without trying separators.
  --output-dir DIR, -o DIR
                write the sheets of every WORKBOOK into the folder DIR, sheet NAME of a.xlsx
                as DIR/a_NAME.tsv (.jsonl, .csv); no TARGET is given. DIR is made when it is
                missing (its parent must exist).
  --quiet, -q   no progress line.
  --list        print the sheet names, one a line, and write nothing. With several workbooks
                each line is "<workbook>\t<name>".
  --long        with --list: "<name>\t<kind>\t<visibility>" per sheet, kind worksheet,
                chartsheet or other, visibility visible, hidden or veryhidden.
  --name NAME   the workbook's name, whose extension chooses the format as a file's does;
                errors name it. Needed with WORKBOOK "-"; with a path, the path is read as
                standard input is, for one whose name tells no format (a pipe, such as the
                <(...) of a shell, or a device).
  --threads N   read, normalise and write on up to N threads (1 to 256); the default is one
                per processor it may run on. The output is the same for every N. The jsonl and
                csv forms walk each sheet's rows on one thread.
  --max-cells N, --max-sheet-cells N, --max-text N, --max-entries N, --max-inflated N,
  --max-file N  hold the read to fewer cells stored, cells written (empty padding included),
                bytes of text, table entries, bytes inflated from the archive, or bytes of the
                workbook's file than the converter's own bounds; N may end in K, M or G (1024,
                1024^2, 1024^3). A workbook past a bound is an error that names the bound.
  --help        print this text.
  --version     print the version of sheet2tsv.
  --            end of options (for a WORKBOOK whose name starts with "-").

WORKBOOK "-" reads the workbook from standard input; --name must then give its name. A workbook
that is a device or a pipe is read to its end, and refused when it gives more than a workbook
may have (4 GiB).

TARGET "-" writes the text of one sheet to standard output instead of a file: the workbook must
have exactly one worksheet, or one --sheet or --sheet-index must select it. Selecting more than
one sheet with "-" is a wrong call (status 2); a workbook with several worksheets and no
selection is an error (status 1). A workbook without worksheets, a selected chart sheet, and two
sheets whose names give the same file name (a "/" or a control character in a name becomes "_")
are errors too: nothing is written.

The jsonl and csv forms write the values as the workbook holds them: each row from the first to
the last that holds a value, up to its last value (an empty row is [] or an empty line); texts as
written (not trimmed, line breaks and tabs kept); integers and reals as numbers (reals in their
shortest form that reads back; "Infinity", "-Infinity" and "NaN" as strings); booleans as true
and false; errors as their text (#N/A); dates and times in ISO 8601: 2022-09-13,
2022-09-13T07:12:00, 07:12:00, milliseconds only when not zero (07:12:00.250), a zone the file
states as +01:00 or Z, durations as hours:minutes:seconds (36:00:00, -00:30:00). In JSON an empty
cell is null and texts, errors, dates and times are strings; in CSV an empty cell is an empty
field, and a field holding a comma, a quote, a CR or an LF is quoted with its quotes doubled.

With --output-dir the workbooks are converted side by side, sharing the threads of --threads:
a workbook under 16 MiB takes one of them, a larger one waits for all of them and is converted
alone, so that no more than N threads work at once. The paths and messages come out in the order
the workbooks were given, the same for every N. Two workbooks whose sheets would be written to one
file name (a.xlsx and a.ods, or sheet "b_c" of a.xlsx and sheet "c" of a_b.xlsx) are refused before
anything is written. A workbook that fails is said on standard error as it would be alone, and the
others go on; the last line then says how many failed ("sheet2tsv: 2 of 1000 workbooks failed").
When standard error is a terminal, a conversion that lasts more than a second shows a progress
line there (workbooks and megabytes done, the rate, the time left), cleared at the end.

Examples:
  sheet2tsv klanten.xlsx /tmp/out.tsv        writes /tmp/out_<sheet>.tsv for each sheet
  sheet2tsv --sheet Adressen book.ods out    writes ./out_Adressen.tsv
  sheet2tsv --format jsonl book.xlsx out     writes ./out_<sheet>.jsonl for each worksheet
  sheet2tsv --delimiter ';' list.csv -       prints a semicolon-separated file's sheet
  sheet2tsv list.csv -                       prints the single sheet "Sheet1"
  sheet2tsv --list --long book.xlsx          prints the sheets with kind and visibility
  sheet2tsv -o out *.xlsx                    writes out/<workbook>_<sheet>.tsv for each
  sheet2tsv --name upload.ods - out.tsv      reads an .ods workbook from standard input

Exit status: 0 on success, 1 on an error (one line on standard error, a hint line when the
separator of a .csv may be another, and a note line when the file given by its path is of another
kind: an encrypted workbook, an .xls or .xlsb, a web page) or, with several workbooks, when any
failed, 2 on a wrong call.
)";

// What the converter writes.
enum class Form { Tsv, JsonLines, Csv };

struct Options {
    std::vector<SheetPick> picks;
    bool list = false;
    bool longList = false;
    bool help = false;
    Form form = Form::Tsv;
    char delimiter = 0;  // 0: the trial of separators
    std::optional<std::string> name;
    unsigned threads = 0;  // 0: one per core
    quarn::ReadLimits limits;
    bool version = false;
    std::optional<std::string> outputDir;  // --output-dir: every positional is a WORKBOOK
    bool quiet = false;                    // no progress line
    std::vector<std::string> positional;
};

// The most threads --threads takes: far more than any machine's cores, few enough that a typing
// error starts no flood of threads.
constexpr unsigned kMaxThreads = 256;

// The thread count of --threads: a decimal number from 1 to kMaxThreads.
bool parseThreads(const std::string& text, unsigned& threads) {
    // Three digits at most keep n below 1000, so the sum cannot overflow and 256 still fits. The
    // empty text is what a --threads at the end of the line passes in. Leading zeros count as
    // digits: "007" gives 7, "0016" is refused.
    if (text.empty() || text.size() > 3) return false;
    unsigned n = 0;
    for (const char c : text) {
        if (c < '0' || c > '9') return false;
        // "128" goes 1, 12, 128.
        n = n * 10 + static_cast<unsigned>(c - '0');
    }
    if (n < 1 || n > kMaxThreads) return false;
    // Written only on success, so a refused text leaves the caller's value as it was.
    threads = n;
    return true;
}

// A bound of a --max-... option: a positive decimal number, perhaps followed by K, M or G.
bool parseBound(const std::string& text, std::int64_t& bound) {
    std::string digits = text;
    int shift = 0;
    if (!digits.empty()) {
        switch (digits.back()) {
            case 'K':
            case 'k':
                shift = 10;
                break;
            case 'M':
            case 'm':
                shift = 20;
                break;
            case 'G':
            case 'g':
                shift = 30;
                break;
            default:
                break;
        }
        if (shift != 0) digits.pop_back();
    }
    if (digits.empty() || digits.size() > 15) return false;
    std::int64_t n = 0;
    for (const char c : digits) {
        if (c < '0' || c > '9') return false;
        n = n * 10 + (c - '0');
    }
    if (n < 1 || n > (std::int64_t{1} << (62 - shift))) return false;
    bound = n << shift;
    return true;
}

// The bound that a --max-... option sets, or null for another option.
std::int64_t* boundOf(const std::string& option, quarn::ReadLimits& limits) {
    if (option == "--max-cells") return &limits.cells;
    if (option == "--max-sheet-cells") return &limits.sheetCells;
    if (option == "--max-text") return &limits.textBytes;
    if (option == "--max-entries") return &limits.tableEntries;
    if (option == "--max-inflated") return &limits.inflatedBytes;
    if (option == "--max-file") return &limits.fileBytes;
    return nullptr;
}

// The position of --sheet-index: a decimal number from 1, at most what a workbook's sheets can be.
bool parsePosition(const std::string& text, std::size_t& position) {
    if (text.empty() || text.size() > 9) return false;
    std::size_t n = 0;
    for (const char c : text) {
        if (c < '0' || c > '9') return false;
        n = n * 10 + static_cast<std::size_t>(c - '0');
    }
    if (n < 1) return false;
    position = n;
    return true;
}

// The separator of --delimiter: "tab", or one character that is no quote and no line break.
bool parseDelimiter(const std::string& text, char& delimiter) {
    if (text == "tab" || text == "\t") {
        delimiter = '\t';
        return true;
    }
    if (text.size() != 1 || text[0] == '"' || text[0] == '\n' || text[0] == '\r') return false;
    delimiter = text[0];
    return true;
}

bool parseForm(const std::string& text, Form& form) {
    if (text == "tsv") {
        form = Form::Tsv;
    } else if (text == "jsonl") {
        form = Form::JsonLines;
    } else if (text == "csv") {
        form = Form::Csv;
    } else {
        return false;
    }
    return true;
}

// Returns false on a wrong call, after printing why.
bool parseArguments(int argc, char** argv, Options& options) {
    bool optionsEnded = false;
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        if (optionsEnded || arg == "-" || arg.empty() || arg[0] != '-') {
            options.positional.push_back(arg);
        } else if (arg == "--") {
            optionsEnded = true;
        } else if (arg == "--help" || arg == "-h") {
            options.help = true;
        } else if (arg == "--version") {
            options.version = true;
        } else if (arg == "--list") {
            options.list = true;
        } else if (arg == "--long") {
            options.longList = true;
        } else if (arg == "--sheet") {
            if (i + 1 >= argc) {
                std::fprintf(stderr, "sheet2tsv: --sheet needs a sheet name\n");
                return false;
            }
            options.picks.push_back({false, argv[++i], 0});
        } else if (arg.rfind("--sheet=", 0) == 0) {
            options.picks.push_back({false, arg.substr(8), 0});
        } else if (arg == "--sheet-index" || arg.rfind("--sheet-index=", 0) == 0 ||
                   arg == "--format" || arg.rfind("--format=", 0) == 0 || arg == "--delimiter" ||
                   arg.rfind("--delimiter=", 0) == 0) {
            const std::size_t equals = arg.find('=');
            const std::string option = arg.substr(0, equals);
            std::string value;
            bool given = true;
            if (equals != std::string::npos) {
                value = arg.substr(equals + 1);
            } else if (i + 1 < argc) {
                value = argv[++i];
            } else {
                given = false;
            }
            if (option == "--sheet-index") {
                SheetPick pick{true, {}, 0};
                if (!given || !parsePosition(value, pick.position)) {
                    std::fprintf(stderr, "sheet2tsv: --sheet-index needs a position from 1\n");
                    return false;
                }
                options.picks.push_back(pick);
            } else if (option == "--format") {
                if (!given || !parseForm(value, options.form)) {
                    std::fprintf(stderr, "sheet2tsv: --format needs tsv, jsonl or csv\n");
                    return false;
                }
            } else if (!given || !parseDelimiter(value, options.delimiter)) {
                std::fprintf(stderr,
                             "sheet2tsv: --delimiter needs one character (no quote or line "
                             "break), or tab\n");
                return false;
            }
        } else if (arg == "--output-dir" || arg == "-o" || arg.rfind("--output-dir=", 0) == 0) {
            if (arg.rfind("--output-dir=", 0) == 0) {
                options.outputDir = arg.substr(13);
            } else if (i + 1 < argc) {
                options.outputDir = argv[++i];
            } else {
                options.outputDir = "";
            }
            if (options.outputDir->empty()) {
                std::fprintf(stderr, "sheet2tsv: --output-dir needs a folder\n");
                return false;
            }
        } else if (arg == "--quiet" || arg == "-q") {
            options.quiet = true;
        } else if (arg == "--name") {
            if (i + 1 >= argc) {
                std::fprintf(stderr, "sheet2tsv: --name needs a workbook name\n");
                return false;
            }
            options.name = argv[++i];
        } else if (arg.rfind("--name=", 0) == 0) {
            options.name = arg.substr(7);
        } else if (arg == "--threads" || arg.rfind("--threads=", 0) == 0) {
            std::string value;
            if (arg == "--threads") {
                if (i + 1 < argc) value = argv[++i];
            } else {
                value = arg.substr(10);
            }
            if (!parseThreads(value, options.threads)) {
                std::fprintf(stderr, "sheet2tsv: --threads needs a number from 1 to %u\n",
                             kMaxThreads);
                return false;
            }
        } else if (std::int64_t* bound = boundOf(arg.substr(0, arg.find('=')), options.limits)) {
            const std::size_t equals = arg.find('=');
            const std::string option = arg.substr(0, equals);
            std::string value;
            if (equals != std::string::npos) {
                value = arg.substr(equals + 1);
            } else if (i + 1 < argc) {
                value = argv[++i];
            }
            if (!parseBound(value, *bound)) {
                std::fprintf(stderr,
                             "sheet2tsv: %s needs a positive number, which may end in K, M or G\n",
                             option.c_str());
                return false;
            }
        } else {
            std::fprintf(stderr, "sheet2tsv: unknown option %s\n", arg.c_str());
            return false;
        }
    }
    if (options.help || options.version) return true;
    if (options.longList && !options.list) {
        std::fprintf(stderr, "sheet2tsv: --long goes with --list\n");
        return false;
    }
    const std::size_t wanted = options.positional.size();
    // With --output-dir and with --list every argument is a workbook; otherwise there are one
    // WORKBOOK and one TARGET.
    const bool manyBooks = options.outputDir || options.list;
    if (options.outputDir && options.list) {
        std::fprintf(stderr, "sheet2tsv: --output-dir does not go with --list\n");
        return false;
    }
    if (manyBooks ? wanted < 1 : wanted != 2) {
        const char* problem = wanted > 2    ? "too many arguments; several workbooks go with "
                                              "--output-dir DIR"
                              : wanted == 1 ? "missing TARGET"
                              : manyBooks   ? "missing WORKBOOK"
                                            : "missing WORKBOOK and TARGET";
        std::fprintf(stderr, "sheet2tsv: %s\n", problem);
        return false;
    }
    if (options.name && manyBooks && wanted != 1) {
        std::fprintf(stderr, "sheet2tsv: --name goes with one WORKBOOK\n");
        return false;
    }
    // Standard input has no name to tell its format by; a name for a file would be a second one.
    const std::size_t books = manyBooks ? wanted : 1;
    for (std::size_t i = 0; i < books; ++i) {
        if (options.positional[i] == "-" && !options.name) {
            std::fprintf(stderr, "sheet2tsv: WORKBOOK - needs --name NAME to choose the format\n");
            return false;
        }
    }
    if (manyBooks) return true;
    // A target ending in a separator has no name, and its files would land beside the folder
    // rather than in it.
    if (!options.positional[1].empty() && options.positional[1].back() == '/') {
        std::fprintf(stderr, "sheet2tsv: TARGET must name a file, such as %sout.tsv\n",
                     options.positional[1].c_str());
        return false;
    }
    if (options.positional[1] == "-" && options.picks.size() > 1) {
        std::fprintf(stderr, "sheet2tsv: TARGET - takes one sheet, not %zu\n",
                     options.picks.size());
        return false;
    }
    return true;
}

// The workbook of --name: standard input, or the file at the path read as standard input is.
std::string readNamedWorkbook(const std::string& path, const std::string& name,
                              const quarn::ReadLimits& limits) {
    if (path == "-") return quarn::Spreadsheet::readWorkbookBytes(0, name, limits);
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        throw quarn::FileSystemError(
            path + ": cannot read file: " + std::generic_category().message(errno));
    }
    struct Closer {
        int fd;
        ~Closer() { ::close(fd); }
    } closer{fd};
    return quarn::Spreadsheet::readWorkbookBytes(fd, name, limits);
}

std::string extensionOf(const std::string& name) {
    return quarn::text::toLower(quarn::FileExtension::getExtensionOfName(quarn::File(name)));
}

// One workbook of the call and where its sheets go.
struct Job {
    std::string path;                 // as given: a path, or "-" for standard input
    std::optional<std::string> name;  // --name
    std::string target;               // TARGET, or <DIR>/<the workbook's file name>
    unsigned threads = 0;             // for the library's calls; 0: one per core

    // The name the workbook's messages give it.
    const std::string& label() const { return name ? *name : path; }
};

// Where one workbook's written paths and messages go.
class Report {
  public:
    // Throws FileSystemError when standard output cannot be written.
    virtual void out(std::string_view text) = 0;
    virtual void err(std::string_view text) = 0;

  protected:
    ~Report() = default;
};

// A single workbook's: straight to standard output and error.
class DirectReport final : public Report {
  public:
    void out(std::string_view text) override { quarn::sheet2tsv::writeStandardOutput(text); }
    void err(std::string_view text) override {
        std::fflush(stdout);
        std::fwrite(text.data(), 1, text.size(), stderr);
    }
};

// The workbook of the call, for either reader. The bytes of a workbook named by --name are read
// once, whichever reader asks first.
class Workbook {
  public:
    Workbook(const Options& options, const Job& job) : _options(options), _job(job) {}

    // The lossless reader; `again`: the normal form reads the workbook after it.
    quarn::WorkbookReader reader(bool again) {
        quarn::ReaderOptions options;
        options.delimiter = _options.delimiter;
        options.limits = _options.limits;
        if (!_job.name) return quarn::WorkbookReader::open(_job.path, options);
        return quarn::WorkbookReader::fromBytes(*_job.name, _bytes(again), options);
    }

    // The sheets as the lossless reader lists them, or none where it cannot read the workbook:
    // then the normal form's read decides, with its names or its error, as it always has.
    std::optional<std::vector<quarn::SheetInfo>> listed() {
        try {
            return reader(true).sheets();
        } catch (const quarn::QuarnError&) {
            return std::nullopt;
        }
    }

    quarn::Spreadsheet normalForm() {
        // A converter has no use for the desktop folders of the home: it works in a home
        // without them, or with no home at all, and creates nothing there.
        constexpr quarn::HomeFolders kNoHome = quarn::HomeFolders::Ignored;
        quarn::Spreadsheet book = _job.name ? quarn::Spreadsheet(*_job.name, _bytes(false), kNoHome)
                                            : quarn::Spreadsheet(quarn::File(_job.path), kNoHome);
        book.setThreads(_job.threads);
        book.setLimits(_options.limits);
        return book;
    }

  private:
    // The bytes of --name, kept for a later reader when `keep`.
    std::string _bytes(bool keep) {
        if (!_read) _read = readNamedWorkbook(_job.path, *_job.name, _options.limits);
        if (keep) return *_read;
        std::string bytes = std::move(*_read);
        _read.reset();
        return bytes;
    }

    const Options& _options;
    const Job& _job;
    std::optional<std::string> _read;
};

std::vector<quarn::SheetInfo> worksheetsNamed(const std::vector<std::string>& names) {
    std::vector<quarn::SheetInfo> sheets;
    sheets.reserve(names.size());
    for (const std::string& name : names) sheets.push_back({name, {}, {}});
    return sheets;
}

// What a conversion says beside its output: the sheets it passed over; and what it is doing, for
// a message when memory runs out.
struct Notes {
    std::vector<std::string> skipped;
    const char* doing = "reading";
};

quarn::sheet2tsv::SheetChoice choose(const std::vector<quarn::SheetInfo>& sheets,
                                     const Options& options, Notes& notes) {
    if (sheets.empty()) throw quarn::StateError("the workbook holds no sheet");
    quarn::sheet2tsv::SheetChoice choice = quarn::sheet2tsv::chooseSheets(sheets, options.picks);
    for (const std::size_t i : choice.skipped) {
        notes.skipped.push_back(quarn::sheet2tsv::skippedText(sheets[i]));
    }
    if (choice.chosen.empty()) throw quarn::StateError("the workbook holds no worksheet");
    return choice;
}

[[noreturn]] void failStandardOutput(std::size_t sheets) {
    throw quarn::ArgumentError("the workbook has " + std::to_string(sheets) +
                               " sheets; choose one with --sheet to write it to standard output");
}

std::string_view extensionFor(Form form) {
    return form == Form::Tsv ? ".tsv" : form == Form::JsonLines ? ".jsonl" : ".csv";
}

std::string outputFile(const std::string& sheet, const std::string& target,
                       std::string_view extension) {
    return quarn::Spreadsheet::getOutputFile(sheet, quarn::File(target),
                                             quarn::HomeFolders::Ignored, extension)
        .path();
}

// Two sheet names can lead to one file name (a "/" or a control character in a name becomes
// "_"); writing both would silently lose the first.
std::vector<std::string> outputFiles(const std::vector<std::string>& names,
                                     const std::string& target, std::string_view extension) {
    std::vector<std::string> paths;
    std::map<std::string, std::string> sheetByFile;
    for (const std::string& name : names) {
        const std::string path = outputFile(name, target, extension);
        const auto [it, added] = sheetByFile.emplace(path, name);
        if (!added) {
            throw quarn::ArgumentError("sheets " + quotedName(it->second) + " and " +
                                       quotedName(name) + " would both be written to " + path +
                                       "; choose one with --sheet");
        }
        paths.push_back(path);
    }
    return paths;
}

// Whether the sheets to write are found in the workbook's list. An .xlsx lists its sheets in a
// small part: the list tells chart sheets and positions, and lets the normal form read the
// chosen sheets only. An .ods has no chart sheets, and its list is the whole content read once
// more, so it is asked for only to tell positions; delimited text has one sheet, a worksheet.
bool needsList(const std::string& extension, const Options& options) {
    if (extension == "csv" || extension == "tsv") return false;
    if (extension != "ods") return true;
    return std::any_of(options.picks.begin(), options.picks.end(),
                       [](const SheetPick& pick) { return pick.byPosition; });
}

// Whether the normal form is to read the chosen sheets only: when the list leaves some out (a
// chart sheet, sheets not chosen), of an .xlsx, whose decoder passes over a sheet without
// opening its part. An .ods read for some tables only is read on one thread, so it is read whole.
bool readsChosenOnly(const std::string& extension, std::size_t chosen, std::size_t listed) {
    return extension != "ods" && chosen < listed;
}

// The normal form: the tab-separated text of the sheets as Spreadsheet and Sheet give them.
void convertNormalForm(Workbook& workbook, const Options& options, const Job& job, Report& report,
                       Notes& notes) {
    const std::string extension = extensionOf(job.label());
    const bool xlsx = extension == "xlsx" || extension == "xlsm";
    const bool byPosition = std::any_of(options.picks.begin(), options.picks.end(),
                                        [](const SheetPick& pick) { return pick.byPosition; });
    // An .xlsx is read without its list first, unless positions are chosen or its bytes come
    // from standard input, which is read once: a chart sheet that refuses the read is found in
    // the list then, and the sheets read again without it. Most workbooks pay for no list.
    std::optional<std::vector<quarn::SheetInfo>> listed;
    if (needsList(extension, options) && (!xlsx || byPosition || job.name)) {
        listed = workbook.listed();
    }
    std::optional<quarn::Spreadsheet> opened;
    const auto open = [&]() -> quarn::Spreadsheet& {
        opened.emplace(workbook.normalForm());
        if (options.delimiter != 0) opened->setDelimiter(options.delimiter);
        return *opened;
    };
    open();
    // Delimited text has one sheet, "Sheet1": when it is the one chosen, it is written as it is
    // read, without the whole sheet in memory. A choice that fails is said after the read, as
    // for any workbook.
    if ((extension == "csv" || extension == "tsv") && job.target != "-") {
        std::vector<std::string> sheet;
        try {
            const std::vector<quarn::SheetInfo> one = worksheetsNamed({"Sheet1"});
            for (const std::size_t i : choose(one, options, notes).chosen) {
                sheet.push_back(one[i].name);
            }
        } catch (const quarn::QuarnError&) {
            sheet.clear();
        }
        if (!sheet.empty()) {
            opened->convertSheetsSync(sheet, quarn::File(job.target), [&](const quarn::File& out) {
                report.out(out.path() + "\n");
            });
            return;
        }
    }
    std::vector<std::string> selected;
    if (listed) {
        for (const std::size_t i : choose(*listed, options, notes).chosen) {
            selected.push_back((*listed)[i].name);
        }
        if (readsChosenOnly(extension, selected.size(), listed->size())) {
            opened->setSheets(selected);
        }
        opened->readSync();
    } else if (xlsx && !options.picks.empty()) {
        // Sheets chosen by name: those are read, and no other.
        std::vector<std::string> named;
        for (const SheetPick& pick : options.picks) {
            if (std::find(named.begin(), named.end(), pick.name) == named.end()) {
                named.push_back(pick.name);
            }
        }
        opened->setSheets(named);
        opened->readSync();
        const std::vector<std::string> found = opened->getSheets();
        const bool missing = std::any_of(named.begin(), named.end(), [&](const std::string& n) {
            return std::find(found.begin(), found.end(), n) == found.end();
        });
        // A name the workbook lacks is told with all the workbook's sheets, as without a choice.
        if (missing) {
            if (std::optional<std::vector<quarn::SheetInfo>> all = workbook.listed()) {
                choose(*all, options, notes);
            }
        }
    } else {
        try {
            opened->readSync();
        } catch (const quarn::QuarnError&) {
            if (!xlsx) throw;
            std::optional<std::vector<quarn::SheetInfo>> all = workbook.listed();
            const auto worksheet = [](const quarn::SheetInfo& sheet) {
                return sheet.kind == quarn::SheetKind::Worksheet;
            };
            if (!all || std::all_of(all->begin(), all->end(), worksheet)) throw;
            listed = std::move(all);
            for (const std::size_t i : choose(*listed, options, notes).chosen) {
                selected.push_back((*listed)[i].name);
            }
            open().setSheets(selected);
            opened->readSync();
        }
    }
    quarn::Spreadsheet& book = *opened;
    const std::vector<std::string> names = book.getSheets();
    if (!listed) {
        for (const std::size_t i : choose(worksheetsNamed(names), options, notes).chosen) {
            selected.push_back(names[i]);
        }
    } else {
        // The normal form holds what the list named; one it lacks is said as a name is.
        std::vector<SheetPick> byName;
        for (const std::string& name : selected) byName.push_back({false, name, 0});
        quarn::sheet2tsv::chooseSheets(worksheetsNamed(names), byName);
    }

    notes.doing = "writing";
    if (job.target == "-") {
        if (selected.size() != 1) failStandardOutput(selected.size());
        report.out(book.getSheet(selected[0])->toString(book.getThreads()));
        return;
    }
    outputFiles(selected, job.target, ".tsv");
    // Each file's path is printed once the file is complete on disk.
    book.writeSheetsSync(selected, quarn::File(job.target),
                         [&](const quarn::File& written) { report.out(written.path() + "\n"); });
}

// JSON Lines or CSV of the values as the workbook holds them, walked row by row from the
// lossless reader: a sheet of any size takes no more memory than the walk.
void convertValues(Workbook& workbook, const Options& options, const Job& job, Report& report,
                   Notes& notes) {
    quarn::WorkbookReader reader = workbook.reader(false);
    const std::vector<quarn::SheetInfo>& sheets = reader.sheets();
    const std::vector<std::size_t> chosen = choose(sheets, options, notes).chosen;
    const quarn::sheet2tsv::RowForm form = options.form == Form::JsonLines
                                               ? quarn::sheet2tsv::RowForm::JsonLines
                                               : quarn::sheet2tsv::RowForm::Csv;
    const auto write = [&](std::size_t position, const quarn::sheet2tsv::RowWriter::Sink& sink) {
        quarn::sheet2tsv::RowWriter writer(form, sink);
        reader.walkRows(position, [&](const quarn::RowValues& row) { writer.write(row); });
        writer.finish();
    };

    if (job.target == "-") {
        if (chosen.size() != 1) failStandardOutput(chosen.size());
        write(chosen[0], quarn::sheet2tsv::writeStandardOutput);
        return;
    }
    std::vector<std::string> names;
    for (const std::size_t i : chosen) names.push_back(sheets[i].name);
    const std::vector<std::string> paths =
        outputFiles(names, job.target, extensionFor(options.form));
    for (std::size_t i = 0; i < chosen.size(); ++i) {
        quarn::sheet2tsv::ReplacingFile file(paths[i]);
        write(chosen[i], [&](std::string_view text) { file.write(text); });
        file.commit();
        report.out(paths[i] + "\n");
    }
}

// The lines of --list; with several workbooks each line starts with the workbook and a tab.
void listSheets(Workbook& workbook, const Options& options, const std::string& prefix,
                Report& report) {
    std::vector<quarn::SheetInfo> sheets;
    if (options.longList) {
        sheets = workbook.reader(false).sheets();
    } else if (std::optional<std::vector<quarn::SheetInfo>> listed = workbook.listed()) {
        sheets = std::move(*listed);
    } else {
        quarn::Spreadsheet book = workbook.normalForm();
        book.readSync();
        sheets = worksheetsNamed(book.getSheets());
    }
    if (prefix.empty()) {
        report.out(quarn::sheet2tsv::sheetList(sheets, options.longList));
        return;
    }
    std::string text;
    for (const quarn::SheetInfo& sheet : sheets) {
        text += prefix;
        text += quarn::sheet2tsv::sheetList({sheet}, options.longList);
    }
    report.out(text);
}

// The line of a .csv at which the reading with commas fails, or none when it does not.
std::optional<std::size_t> invalidLine(const std::string& path) {
    std::size_t read = 0;  // the lines of the rows read
    try {
        const std::string bytes = quarn::readFileBytes(path);
        std::string converted;
        const std::vector<std::string_view> lines =
            quarn::splitLines(quarn::delimitedText(bytes, converted));
        // A row takes one line, and one more for every line break its cells gained by joining.
        quarn::CSV::comma().parseLines(lines, [&](quarn::CsvRow&& row) {
            ++read;
            for (const std::string& cell : row) {
                for (std::size_t at = cell.find("\r\n"); at != std::string::npos;
                     at = cell.find("\r\n", at + 2)) {
                    ++read;
                }
            }
        });
    } catch (const quarn::FormatError&) {
        return read + 1;
    } catch (const std::exception&) {
    }
    return std::nullopt;
}

// When the trial of separators refuses a .csv, the separator may be another than the comma.
std::string delimiterHint(const Options& options, const Job& job, std::string_view message) {
    if (options.delimiter != 0 || extensionOf(job.label()) != "csv") return {};
    constexpr std::string_view kOpenRow = "incomplete or invalid last row, starting at line ";
    std::optional<std::size_t> line;
    if (const std::size_t at = message.find(kOpenRow); at != std::string_view::npos) {
        std::size_t n = 0;
        for (const char c : message.substr(at + kOpenRow.size())) {
            if (c < '0' || c > '9') break;
            n = n * 10 + static_cast<std::size_t>(c - '0');
        }
        line = n;
    } else if (message.find("Invalid row!") != std::string_view::npos) {
        if (!job.name) line = invalidLine(job.path);
    } else {
        return {};
    }
    const std::string where =
        line ? "the reading failed at line " + std::to_string(*line) + "; " : std::string();
    return "sheet2tsv: hint: " + where +
           "if the file's separator is not a comma, name it with --delimiter ';'\n";
}

// A file that is no workbook this reads may be one of another kind, which a person may not tell
// from the read's error: an encrypted workbook, an .xls, a web page saved as a workbook. Only a
// file given by its path is looked at again; standard input is read once.
std::string whatTheFileIs(const Job& job) {
    if (job.path == "-") return {};
    std::string bytes;
    try {
        bytes = quarn::readFileBytes(job.path);
    } catch (const std::exception&) {
        return {};
    }
    const std::string what = quarn::whatTheFileMayBe(bytes);
    if (what.empty()) return {};
    return "sheet2tsv: note: " + job.label() + ": " + what + "\n";
}

// Converts or lists one workbook; false when it failed, after its lines on standard error.
bool convertOne(const Options& options, const Job& job, Report& report,
                const std::string& listPrefix = {}) {
    const std::string& workbookPath = job.label();
    Notes notes;
    try {
        Workbook workbook(options, job);
        if (options.list) {
            listSheets(workbook, options, listPrefix, report);
        } else if (options.form == Form::Tsv) {
            convertNormalForm(workbook, options, job, report, notes);
        } else {
            convertValues(workbook, options, job, report, notes);
        }
        for (const std::string& note : notes.skipped) {
            report.err("sheet2tsv: " + workbookPath + ": " + note + "\n");
        }
        return true;
    } catch (const std::bad_alloc&) {
        // The library says which workbook memory ran out on; this is what ran out around it
        // (a sheet's text for standard output, a message), said without taking more.
        char line[512];
        const int n = std::snprintf(line, sizeof line, "sheet2tsv: %s: out of memory while %s\n",
                                    workbookPath.c_str(), notes.doing);
        if (n > 0) report.err(std::string_view(line, std::min<std::size_t>(n, sizeof line - 1)));
        return false;
    } catch (const std::exception& e) {
        // Some read errors name the file themselves; it is not said twice.
        std::string_view message = e.what();
        const std::string prefix = workbookPath + ": ";
        if (message.substr(0, prefix.size()) == prefix) message.remove_prefix(prefix.size());
        try {
            report.err("sheet2tsv: " + workbookPath + ": " + std::string(message) + "\n" +
                       delimiterHint(options, job, message) + whatTheFileIs(job));
        } catch (const std::bad_alloc&) {
            // No memory for the line whole: its pieces, as they are.
            for (const std::string_view piece :
                 {std::string_view("sheet2tsv: "), std::string_view(workbookPath),
                  std::string_view(": "), message, std::string_view("\n")}) {
                report.err(piece);
            }
        }
        return false;
    }
}

int run(const Options& options) {
    Job job;
    job.path = options.positional[0];
    job.name = options.name;
    if (!options.list) job.target = options.positional[1];
    job.threads = options.threads;
    DirectReport report;
    const bool converted = convertOne(options, job, report);
    std::fflush(stdout);
    std::fflush(stderr);
    return converted ? 0 : 1;
}

// The names of the sheets a conversion of the workbook would write, as it would choose them;
// none when it would fail before writing.
std::optional<std::vector<std::string>> sheetsToWrite(const Options& options, const Job& job) {
    try {
        Workbook workbook(options, job);
        Notes notes;
        std::vector<std::string> names;
        if (options.form != Form::Tsv) {
            quarn::WorkbookReader reader = workbook.reader(false);
            const std::vector<quarn::SheetInfo>& sheets = reader.sheets();
            for (const std::size_t i : choose(sheets, options, notes).chosen) {
                names.push_back(sheets[i].name);
            }
            return names;
        }
        std::optional<std::vector<quarn::SheetInfo>> listed;
        if (needsList(extensionOf(job.label()), options)) {
            listed = workbook.listed();
        } else if (!options.picks.empty() &&
                   std::none_of(options.picks.begin(), options.picks.end(),
                                [](const SheetPick& pick) { return pick.byPosition; })) {
            // Sheets chosen by name are those names, each once.
            for (const SheetPick& pick : options.picks) {
                if (std::find(names.begin(), names.end(), pick.name) == names.end()) {
                    names.push_back(pick.name);
                }
            }
            return names;
        }
        if (!listed) {
            quarn::Spreadsheet book = workbook.normalForm();
            if (options.delimiter != 0) book.setDelimiter(options.delimiter);
            book.readSync();
            listed = worksheetsNamed(book.getSheets());
        }
        for (const std::size_t i : choose(*listed, options, notes).chosen) {
            names.push_back((*listed)[i].name);
        }
        return names;
    } catch (const std::exception&) {
        return std::nullopt;
    }
}

// Two workbooks whose sheets would be written to one file: which of them is kept would depend on
// which is done last. Only workbooks whose names may lead to a shared file name are read for it.
// Says so and returns true when two would.
bool refuseSharedFileNames(const Options& options, const std::vector<Job>& jobs) {
    const std::string_view extension = extensionFor(options.form);
    std::vector<std::string> starts;
    starts.reserve(jobs.size());
    for (const Job& job : jobs) starts.push_back(outputFile("", job.target, ""));
    const std::vector<bool> shared = quarn::sheet2tsv::mayShareFileNames(starts);
    std::map<std::string, std::pair<std::size_t, std::string>> owners;
    for (std::size_t i = 0; i < jobs.size(); ++i) {
        if (!shared[i]) continue;
        const std::optional<std::vector<std::string>> names = sheetsToWrite(options, jobs[i]);
        if (!names) continue;
        for (const std::string& name : *names) {
            const std::string path = outputFile(name, jobs[i].target, extension);
            const auto [it, added] = owners.emplace(path, std::make_pair(i, name));
            // Two sheets of one workbook are that workbook's own error, said when it is read.
            if (added || it->second.first == i) continue;
            std::fprintf(stderr,
                         "sheet2tsv: sheet %s of %s and sheet %s of %s would both be written to "
                         "%s; nothing was written\n",
                         quotedName(it->second.second).c_str(),
                         jobs[it->second.first].label().c_str(), quotedName(name).c_str(),
                         jobs[i].label().c_str(), path.c_str());
            return true;
        }
    }
    return false;
}

// The threads of --threads, handed to the workbooks as they start, in the workbooks' order: so
// that no more than those threads work at once however the workbooks are converted. A workbook
// may start when those before it have started and the threads it takes are free.
class ThreadShares {
  public:
    explicit ThreadShares(unsigned threads) : _free(threads) {}

    void take(std::size_t book, unsigned threads) {
        std::unique_lock<std::mutex> lock(_mutex);
        _turn.wait(lock, [&] { return _next == book && _free >= threads; });
        _free -= threads;
        ++_next;
        _turn.notify_all();
    }
    void give(unsigned threads) {
        {
            const std::lock_guard<std::mutex> lock(_mutex);
            _free += threads;
        }
        _turn.notify_all();
    }

  private:
    std::mutex _mutex;
    std::condition_variable _turn;
    unsigned _free;
    std::size_t _next = 0;
};

// A workbook of this many bytes and more is converted alone, with all the threads: side by side
// its memory would be multiplied. Four 56 MB .xlsx files with --threads 4 took 1.95 s and 1224
// MiB side by side, one thread each, and 2.24 s and 342 MiB one after another with four threads
// each; a smaller workbook gains little from more threads (1,000 workbooks of 6 KB: 0.50 s side
// by side, 1.24 s one after another).
constexpr std::uint64_t kLargeWorkbook = 16u << 20;

// The processors this process may run on, as the library counts them for --threads 0.
unsigned machineThreads() {
    return quarn::Spreadsheet(quarn::File("cores.csv"), quarn::HomeFolders::Ignored).getThreads();
}

// Runs work(i) for each i below `count`, in that order of starting, on up to `workers` threads,
// the calling one among them. A thread that cannot be started is no error: the work runs on
// those that did.
void runSideBySide(std::size_t count, unsigned workers,
                   const std::function<void(std::size_t)>& work) {
    std::atomic<std::size_t> next{0};
    const auto loop = [&] {
        for (std::size_t i = next.fetch_add(1); i < count; i = next.fetch_add(1)) work(i);
    };
    std::vector<std::thread> threads;
    for (unsigned t = 1; t < workers && t < count; ++t) {
        try {
            threads.emplace_back(loop);
        } catch (const std::system_error&) {
            break;
        }
    }
    loop();
    for (std::thread& thread : threads) thread.join();
}

// The progress line of a conversion into a folder, drawn on a thread of its own that only
// sleeps and draws, from a second after the start, a few times a second.
class Progress {
  public:
    Progress(quarn::sheet2tsv::OrderedOutput& output, std::size_t books, std::uint64_t bytes)
        : _output(output), _books(books), _bytes(bytes) {
        try {
            _thread = std::thread([this] { _draw(); });
        } catch (const std::system_error&) {
            // No thread for it: the conversion runs without its progress line.
        }
    }
    ~Progress() {
        {
            const std::lock_guard<std::mutex> lock(_mutex);
            _done = true;
        }
        _wake.notify_all();
        if (_thread.joinable()) _thread.join();
        _output.clearProgress();
    }
    Progress(const Progress&) = delete;
    Progress& operator=(const Progress&) = delete;

    void add(std::uint64_t bytes) {
        _bytesDone.fetch_add(bytes);
        _booksDone.fetch_add(1);
    }

  private:
    static std::size_t width() {
        winsize size{};
        if (::ioctl(2, TIOCGWINSZ, &size) == 0 && size.ws_col > 1) return size.ws_col - 1u;
        return 79;
    }

    void _draw() {
        using Clock = std::chrono::steady_clock;
        const Clock::time_point start = Clock::now();
        std::unique_lock<std::mutex> lock(_mutex);
        if (_wake.wait_until(lock, start + std::chrono::seconds(1), [this] { return _done; })) {
            return;
        }
        do {
            quarn::sheet2tsv::ProgressCounts counts;
            counts.books = _books;
            counts.bytes = _bytes;
            counts.booksDone = _booksDone.load();
            counts.bytesDone = _bytesDone.load();
            const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
            _output.showProgress(quarn::sheet2tsv::progressLine(counts, seconds, width()));
        } while (!_wake.wait_for(lock, std::chrono::milliseconds(250), [this] { return _done; }));
    }

    quarn::sheet2tsv::OrderedOutput& _output;
    const std::size_t _books;
    const std::uint64_t _bytes;
    std::atomic<std::size_t> _booksDone{0};
    std::atomic<std::uint64_t> _bytesDone{0};
    std::mutex _mutex;
    std::condition_variable _wake;
    bool _done = false;
    std::thread _thread;
};

// A workbook's report among others: in the workbooks' order.
class OrderedReport final : public Report {
  public:
    OrderedReport(quarn::sheet2tsv::OrderedOutput& output, std::size_t book)
        : _output(output), _book(book) {}
    void out(std::string_view text) override { _output.out(_book, text); }
    void err(std::string_view text) override { _output.err(_book, text); }

  private:
    quarn::sheet2tsv::OrderedOutput& _output;
    std::size_t _book;
};

std::uint64_t fileSize(const std::string& path) {
    struct stat status {};
    if (path == "-" || ::stat(path.c_str(), &status) != 0 || !S_ISREG(status.st_mode)) return 0;
    return static_cast<std::uint64_t>(status.st_size);
}

// Several workbooks listed, or converted into the folder of --output-dir: side by side, each
// failure said in its place while the others go on.
int runMany(const Options& options) {
    const std::size_t count = options.positional.size();
    const unsigned threads = options.threads != 0 ? options.threads : machineThreads();
    std::vector<Job> jobs(count);
    for (std::size_t i = 0; i < count; ++i) {
        jobs[i].path = options.positional[i];
        jobs[i].name = options.name;
        jobs[i].threads = threads;
        if (options.outputDir) {
            jobs[i].target = quarn::sheet2tsv::targetInFolder(*options.outputDir, jobs[i].label());
        }
    }
    if (options.outputDir) {
        if (refuseSharedFileNames(options, jobs)) return 1;
        try {
            quarn::sheet2tsv::makeFolder(*options.outputDir);
        } catch (const std::exception& e) {
            std::fprintf(stderr, "sheet2tsv: %s\n", e.what());
            return 1;
        }
    }

    std::vector<std::uint64_t> sizes(count);
    std::uint64_t bytes = 0;
    for (std::size_t i = 0; i < count; ++i) bytes += sizes[i] = fileSize(jobs[i].path);
    std::fflush(stdout);
    quarn::sheet2tsv::OrderedOutput output(count, 1, 2, ::isatty(1) == 1);
    std::atomic<std::size_t> failed{0};
    {
        std::optional<Progress> progress;
        if (options.outputDir && !options.quiet && ::isatty(2) == 1) {
            progress.emplace(output, count, bytes);
        }
        ThreadShares shares(threads);
        runSideBySide(count, threads, [&](std::size_t i) {
            jobs[i].threads = sizes[i] >= kLargeWorkbook ? threads : 1;
            shares.take(i, jobs[i].threads);
            OrderedReport report(output, i);
            bool converted = false;
            try {
                converted = convertOne(options, jobs[i], report,
                                       options.list ? jobs[i].label() + "\t" : std::string());
            } catch (const std::exception&) {
                // Its message could not be held (memory ran out): the count still tells it.
            }
            shares.give(jobs[i].threads);
            if (!converted) failed.fetch_add(1);
            output.finish(i);
            if (progress) progress->add(sizes[i]);
        });
    }
    if (output.outputFailed()) {
        std::fprintf(stderr, "sheet2tsv: Cannot write to standard output\n");
        return 1;
    }
    if (failed.load() == 0) return 0;
    std::fprintf(stderr, "sheet2tsv: %zu of %zu workbook%s failed\n", failed.load(), count,
                 count == 1 ? "" : "s");
    return 1;
}

}  // namespace

int main(int argc, char** argv) {
    // An interrupted conversion leaves no temporary file beside its target.
    quarn::TemporaryFiles::removeOnSignals();
    // The process does one conversion and ends: the heap may be tuned for a large workbook.
    quarn::tuneHeapForLargeWorkbooks();
    Options options;
    if (!parseArguments(argc, argv, options)) {
        std::fprintf(stderr, "%s\n", kUsage);
        return 2;
    }
    if (options.help) {
        std::printf("%s\n%s", kUsage, kHelp);
        return std::fflush(stdout) == 0 ? 0 : 1;
    }
    if (options.version) {
        std::printf("sheet2tsv %s\n", QUARN_VERSION);
        return std::fflush(stdout) == 0 ? 0 : 1;
    }
    // One workbook listed, or converted beside its TARGET, is the plain call of old.
    if (options.outputDir || (options.list && options.positional.size() > 1)) {
        return runMany(options);
    }
    return run(options);
}
