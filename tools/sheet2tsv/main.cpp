// sheet2tsv: converts the sheets of a workbook (.xlsx, .xlsm, .ods, .csv, .tsv) into
// tab-separated text files, or lists their names.

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <exception>
#include <map>
#include <new>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>
#include <vector>

#include "pkg_spreadsheet.h"
#include "quarn_version.h"

namespace {

// The same lines stand in the manual page's synopsis and in the README.
constexpr const char* kUsage =
    "usage: sheet2tsv [--sheet NAME]... [--list] [--threads N] WORKBOOK TARGET\n"
    "       sheet2tsv [--sheet NAME]... [--list] [--threads N] --name NAME - TARGET\n"
    "       sheet2tsv --list WORKBOOK\n"
    "       sheet2tsv --help\n"
    "       sheet2tsv --version";

constexpr const char* kHelp = R"(
Reads WORKBOOK (.xlsx, .xlsm, .ods, .csv or .tsv) and writes each selected sheet as tab-separated
UTF-8 text, one line per row. The file of sheet NAME is written beside TARGET under the name
<TARGET without its extension>_<NAME>.tsv, replacing a file of that name; each written file's path
is printed on its own line. TARGET itself is neither read nor written; it names a file (it may
end in a folder name, but not in "/").

  --sheet NAME  select the sheet NAME (repeatable); without it every sheet is written, in the
                workbook's order. A name the workbook lacks is an error that lists the
                workbook's sheets.
  --list        print the sheet names, one a line, and write nothing; TARGET may be left out.
  --name NAME   the workbook's name, whose extension chooses the format as a file's does;
                errors name it. Needed with WORKBOOK "-"; with a path, the path is read as
                standard input is, for one whose name tells no format (a pipe, such as the
                <(...) of a shell, or a device).
  --threads N   read, normalise and write on up to N threads (1 to 256); the default is one
                per processor it may run on. The output is the same for every N.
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
have exactly one sheet, or one --sheet must select it. Giving --sheet more than once with "-" is a
wrong call (status 2); a workbook with several sheets and no --sheet is an error (status 1).
A workbook without sheets, and two sheets whose names give the same file name (a "/" or a
control character in a name becomes "_"), are errors too: nothing is written.

Examples:
  sheet2tsv klanten.xlsx /tmp/out.tsv        writes /tmp/out_<sheet>.tsv for each sheet
  sheet2tsv --sheet Adressen book.ods out    writes ./out_Adressen.tsv
  sheet2tsv list.csv -                       prints the single sheet "Sheet1"
  sheet2tsv --list book.xlsx                 prints the sheet names
  sheet2tsv --name upload.ods - out.tsv      reads an .ods workbook from standard input

Exit status: 0 on success, 1 on an error (one line on standard error), 2 on a wrong call.
)";

struct Options {
    std::vector<std::string> sheets;
    bool list = false;
    bool help = false;
    std::optional<std::string> name;
    unsigned threads = 0;  // 0: one per core
    quarn::ReadLimits limits;
    bool version = false;
    std::vector<std::string> positional;
};

// The most threads --threads takes: far more than any machine's cores, few enough that a typing
// error starts no flood of threads.
constexpr unsigned kMaxThreads = 256;

// The thread count of --threads: a decimal number from 1 to kMaxThreads.
bool parseThreads(const std::string& text, unsigned& threads) {
    if (text.empty() || text.size() > 3) return false;
    unsigned n = 0;
    for (const char c : text) {
        if (c < '0' || c > '9') return false;
        n = n * 10 + static_cast<unsigned>(c - '0');
    }
    if (n < 1 || n > kMaxThreads) return false;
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
        } else if (arg == "--sheet") {
            if (i + 1 >= argc) {
                std::fprintf(stderr, "sheet2tsv: --sheet needs a sheet name\n");
                return false;
            }
            options.sheets.push_back(argv[++i]);
        } else if (arg.rfind("--sheet=", 0) == 0) {
            options.sheets.push_back(arg.substr(8));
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
    const std::size_t wanted = options.positional.size();
    if (options.list ? (wanted < 1 || wanted > 2) : wanted != 2) {
        const char* problem = wanted > 2     ? "too many arguments"
                              : wanted == 1  ? "missing TARGET"
                              : options.list ? "missing WORKBOOK"
                                             : "missing WORKBOOK and TARGET";
        std::fprintf(stderr, "sheet2tsv: %s\n", problem);
        return false;
    }
    // Standard input has no name to tell its format by; a name for a file would be a second one.
    const bool fromInput = options.positional[0] == "-";
    if (fromInput && !options.name) {
        std::fprintf(stderr, "sheet2tsv: WORKBOOK - needs --name NAME to choose the format\n");
        return false;
    }
    // A target ending in a separator has no name, and its files would land beside the folder
    // rather than in it.
    if (!options.list && !options.positional[1].empty() && options.positional[1].back() == '/') {
        std::fprintf(stderr, "sheet2tsv: TARGET must name a file, such as %sout.tsv\n",
                     options.positional[1].c_str());
        return false;
    }
    if (!options.list && options.positional[1] == "-" && options.sheets.size() > 1) {
        std::fprintf(stderr, "sheet2tsv: TARGET - takes one sheet, not %zu\n",
                     options.sheets.size());
        return false;
    }
    return true;
}

void writeOut(const std::string& text) {
    if (std::fwrite(text.data(), 1, text.size(), stdout) != text.size() ||
        std::fflush(stdout) != 0) {
        throw quarn::FileSystemError("Cannot write to standard output");
    }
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

quarn::Spreadsheet openWorkbook(const Options& options) {
    // A converter has no use for the desktop folders of the home: it works in a home without
    // them, or with no home at all, and creates nothing there.
    constexpr quarn::HomeFolders kNoHome = quarn::HomeFolders::Ignored;
    quarn::Spreadsheet book =
        options.name
            ? quarn::Spreadsheet(
                  *options.name,
                  readNamedWorkbook(options.positional[0], *options.name, options.limits), kNoHome)
            : quarn::Spreadsheet(quarn::File(options.positional[0]), kNoHome);
    book.setThreads(options.threads);
    book.setLimits(options.limits);
    return book;
}

// A sheet name as a message shows it: on one line, in quotes.
std::string quotedName(const std::string& name) {
    return "'" + quarn::text::forMessage(name) + "'";
}

int run(const Options& options) {
    const std::string& workbookPath = options.name ? *options.name : options.positional[0];
    const char* doing = "reading";  // for a message when memory runs out
    try {
        quarn::Spreadsheet book = openWorkbook(options);
        book.readSync();
        doing = "writing";
        const std::vector<std::string> names = book.getSheets();

        if (options.list) {
            std::string text;
            for (const std::string& name : names) text += name + "\n";
            writeOut(text);
            return 0;
        }

        if (names.empty()) throw quarn::StateError("the workbook holds no sheet");

        std::vector<std::string> selected;
        if (options.sheets.empty()) {
            selected = names;
        } else {
            for (const std::string& wanted : options.sheets) {
                if (std::find(names.begin(), names.end(), wanted) == names.end()) {
                    // The names it has, so that a misspelt or differently cased one is seen.
                    std::string message =
                        "no sheet named " + quotedName(wanted) + "; the workbook's sheets:";
                    for (std::size_t i = 0; i < names.size(); ++i) {
                        message += (i == 0 ? " " : ", ") + quotedName(names[i]);
                    }
                    throw quarn::ArgumentError(message);
                }
                if (std::find(selected.begin(), selected.end(), wanted) == selected.end()) {
                    selected.push_back(wanted);
                }
            }
        }

        const std::string& target = options.positional[1];
        if (target == "-") {
            if (selected.size() != 1) {
                throw quarn::ArgumentError("the workbook has " + std::to_string(selected.size()) +
                                           " sheets; choose one with --sheet to write it to "
                                           "standard output");
            }
            writeOut(book.getSheet(selected[0])->toString(book.getThreads()));
            return 0;
        }
        // Two sheet names can lead to one file name (a "/" or a control character in a name
        // becomes "_"); writing both would silently lose the first.
        std::map<std::string, std::string> sheetByFile;
        for (const std::string& name : selected) {
            const std::string path = quarn::Spreadsheet::getOutputFile(name, quarn::File(target),
                                                                       quarn::HomeFolders::Ignored)
                                         .path();
            const auto [it, added] = sheetByFile.emplace(path, name);
            if (!added) {
                throw quarn::ArgumentError("sheets " + quotedName(it->second) + " and " +
                                           quotedName(name) + " would both be written to " + path +
                                           "; choose one with --sheet");
            }
        }
        // Each file's path is printed once the file is complete on disk.
        book.writeSheetsSync(selected, quarn::File(target),
                             [](const quarn::File& written) { writeOut(written.path() + "\n"); });
        return 0;
    } catch (const std::bad_alloc&) {
        // The library says which workbook memory ran out on; this is what ran out around it
        // (a sheet's text for standard output, a message), said without taking more.
        std::fflush(stdout);
        std::fprintf(stderr, "sheet2tsv: %s: out of memory while %s\n", workbookPath.c_str(),
                     doing);
        return 1;
    } catch (const std::exception& e) {
        // Some read errors name the file themselves; it is not said twice.
        std::string_view message = e.what();
        const std::string prefix = workbookPath + ": ";
        if (message.substr(0, prefix.size()) == prefix) message.remove_prefix(prefix.size());
        std::fflush(stdout);
        std::fprintf(stderr, "sheet2tsv: %s: %.*s\n", workbookPath.c_str(),
                     static_cast<int>(message.size()), message.data());
        return 1;
    }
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
    return run(options);
}
