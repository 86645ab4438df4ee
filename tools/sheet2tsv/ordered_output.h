#pragma once

// What workbooks converted side by side print, in the order the workbooks were given: the paths
// they write on standard output, their messages on standard error. The first workbook not yet
// done prints at once (its paths appear as its files are complete, as for a single workbook);
// what the ones after it print is held until every workbook before them is done. So the output
// is the same however many workbooks are converted at once. A progress line on a terminal is
// drawn in place between them, and cleared before anything else is written.

#include <cstddef>
#include <mutex>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace quarn::sheet2tsv {

class OrderedOutput {
  public:
    // `outFd` and `errFd` are the standard output and error; `sameTerminal`: what goes to
    // `outFd` appears on the terminal of the progress line, which is cleared before it.
    OrderedOutput(std::size_t books, int outFd = 1, int errFd = 2, bool sameTerminal = false);

    // Throws FileSystemError "Cannot write to standard output" when the text, written now,
    // cannot be; held text that later cannot be written is told by outputFailed().
    void out(std::size_t book, std::string_view text);
    void err(std::size_t book, std::string_view text);
    // The workbook prints nothing more.
    void finish(std::size_t book);

    // Draws `line` in place of the progress line shown, if any.
    void showProgress(std::string_view line);
    void clearProgress();

    bool outputFailed() const;

  private:
    struct Held {
        std::vector<std::pair<int, std::string>> texts;  // fd, text
        bool finished = false;
    };

    void _write(int fd, std::string_view text);
    void _clearLocked();

    mutable std::mutex _mutex;
    std::vector<Held> _held;
    std::size_t _head = 0;  // the first workbook not done
    int _outFd;
    int _errFd;
    bool _sameTerminal;
    std::size_t _shown = 0;  // characters of the progress line on the terminal
    bool _failed = false;
};

}  // namespace quarn::sheet2tsv
