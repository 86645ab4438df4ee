/*
 * Orders the text of workbooks converted at the same time, with one mutex guarding all state. Text
 * of the workbook at _head is written at once, other text waits in _held beside its descriptor,
 * and finish() moves _head on and writes what waited. Both ways end in _write(), which first
 * erases a progress line the text would run into. A workbook must print before its own finish(),
 * since text for an index below _head is held and not written later.
 */
#include "ordered_output.h"

#include <unistd.h>

#include <cerrno>

#include "pkg_core.h"

namespace quarn::sheet2tsv {

namespace {

bool writeAll(int fd, std::string_view text) {
    while (!text.empty()) {
        const ssize_t n = ::write(fd, text.data(), text.size());
        if (n < 0) {
            if (errno == EINTR) continue;
            return false;
        }
        text.remove_prefix(static_cast<std::size_t>(n));
    }
    return true;
}

}  // namespace

OrderedOutput::OrderedOutput(std::size_t books, int outFd, int errFd, bool sameTerminal)
    : _held(books), _outFd(outFd), _errFd(errFd), _sameTerminal(sameTerminal) {}

void OrderedOutput::out(std::size_t book, std::string_view text) {
    const std::lock_guard<std::mutex> lock(_mutex);
    if (book != _head) {
        _held[book].texts.emplace_back(_outFd, std::string(text));
        return;
    }
    // _failed is never reset, so only the write that first sets it throws.
    const bool failed = _failed;
    _write(_outFd, text);
    if (_failed && !failed) throw FileSystemError("Cannot write to standard output");
}

void OrderedOutput::err(std::size_t book, std::string_view text) {
    const std::lock_guard<std::mutex> lock(_mutex);
    if (book != _head) {
        _held[book].texts.emplace_back(_errFd, std::string(text));
        return;
    }
    _write(_errFd, text);
}

void OrderedOutput::finish(std::size_t book) {
    const std::lock_guard<std::mutex> lock(_mutex);
    _held[book].finished = true;
    // With three workbooks, finish(2) moves nothing while _head is 0; finish(0) then stops at 1,
    // and finish(1) writes the held text of 2 and runs on to 3.
    while (_head < _held.size() && _held[_head].finished) {
        ++_head;
        if (_head == _held.size()) break;
        // The next workbook prints at once from now on: what it held goes first.
        Held& next = _held[_head];
        for (const auto& [fd, text] : next.texts) _write(fd, text);
        next.texts.clear();
        next.texts.shrink_to_fit();
    }
}

void OrderedOutput::showProgress(std::string_view line) {
    const std::lock_guard<std::mutex> lock(_mutex);
    std::string text = "\r";
    text += line;
    // What is left of a longer line before is overwritten with spaces, and the cursor brought
    // back to the end of this one.
    if (line.size() < _shown) {
        text.append(_shown - line.size(), ' ');
        text.append(_shown - line.size(), '\b');
    }
    if (writeAll(_errFd, text)) _shown = line.size();
}

void OrderedOutput::clearProgress() {
    const std::lock_guard<std::mutex> lock(_mutex);
    _clearLocked();
}

bool OrderedOutput::outputFailed() const {
    const std::lock_guard<std::mutex> lock(_mutex);
    return _failed;
}

void OrderedOutput::_write(int fd, std::string_view text) {
    if (text.empty()) return;
    if (fd == _errFd || _sameTerminal) _clearLocked();
    if (!writeAll(fd, text) && fd == _outFd) _failed = true;
}

// Expects the caller to hold _mutex, which cannot be locked twice by one thread.
void OrderedOutput::_clearLocked() {
    if (_shown == 0) return;
    std::string text = "\r";
    text.append(_shown, ' ');
    text += '\r';
    writeAll(_errFd, text);
    _shown = 0;
}

}  // namespace quarn::sheet2tsv
