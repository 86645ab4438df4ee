#pragma once

#include <cstddef>
#include <functional>
#include <memory>
#include <string>

#include "../read_limits.h"

namespace quarn::detail {

// Where the text of a stream goes, in order. `put` takes the next bytes (false: they could not be
// written, and the stream hands over nothing more); `restart` throws away everything put so far,
// so that the text starts again from nothing (false when it cannot: the stream then ends, and the
// output tells its own error).
struct StreamOut {
    std::function<bool(const char*, std::size_t)> put;
    std::function<bool()> restart;
};

// The tab-separated text of the delimited file `name` whose content is `bytes`, the same bytes
// as the sheet that readDelimitedSheet reads (with the same arguments), normalised and written,
// put to `out` a piece at a time as the rows are read: the sheet's cells never stand in memory
// together. The text's width, the sheet's columns, is taken from the first rows that hold a
// text; when a later row needs more columns, the walk goes on to find the widest and the text is
// put again from the start with that width. Empty rows are held back until a row with a text
// follows them, since the sheet drops those at its end. Raises the read's errors as
// readDelimitedSheet does, after some text may have been put. Returns false when the rows cannot
// be streamed exactly (a bound that the pieces cannot tell where it was passed): what was put is
// then of no use, and the sheet is to be read whole.
bool streamDelimitedSheet(const std::string& name, const std::shared_ptr<const std::string>& bytes,
                          bool tsv, unsigned threads, const ReadLimits& limits, char delimiter,
                          const StreamOut& out);

// A delimited file on disk, read a stretch at a time by the threads of a stream.
class DelimitedFile {
  public:
    virtual ~DelimitedFile() = default;
    virtual std::size_t size() const = 0;
    // Reads the `count` bytes at `offset` into `out`: false when the file no longer has them.
    // Throws the file's read error.
    virtual bool read(std::size_t offset, std::size_t count, char* out) const = 0;
    // Whether the file is still as it was when it was opened (its size and times).
    virtual bool unchanged() const = 0;
};

// What came of streamDelimitedFile.
enum class FileStream {
    written,    // the text is put
    wholeText,  // nothing of use was put: the file is to be read whole and its text streamed
    readWhole,  // as streamDelimitedSheet's false: the sheet is to be read whole
};

// streamDelimitedSheet of a file that is read as the stream goes, a piece at a time, after one
// pass that checks its UTF-8 and finds where its pieces start: no more of the file is held than
// the pieces in flight. A file that is no UTF-8 (whose text is converted whole: UTF-16, UTF-32,
// Latin-1), or that changes while it is read, gives wholeText.
FileStream streamDelimitedFile(const std::string& name, const DelimitedFile& file, bool tsv,
                               unsigned threads, const ReadLimits& limits, char delimiter,
                               const StreamOut& out);

}  // namespace quarn::detail
