#pragma once

#include <cstddef>
#include <memory>
#include <string>

#include "../read_limits.h"

namespace quarn {

class SheetStore;

namespace detail {

// The sheet of a delimited file named `name` (for messages) whose content is `bytes`: a .tsv
// file (`tsv`) is split at tabs; otherwise the separator is found by trial (comma, semicolon,
// then tab). A large text is read on up to `threads` threads (0: one per core) in pieces of
// whole lines, with the same sheet and the same errors as on one. `pieceBytes` 0 sizes the pieces
// by the text and the threads (a text of a few MiB stays on one thread); another value cuts the
// text into pieces of that many bytes, to be followed by the rest of their last line. `limits`
// tightens the read's bounds. `delimiter`, when not 0, is the separator of a file that is no
// .tsv, read with the double quote and rows spanning lines, without the trial.
SheetStore readDelimitedSheet(std::string name, std::shared_ptr<const std::string> bytes, bool tsv,
                              unsigned threads, std::size_t pieceBytes = 0,
                              const ReadLimits& limits = {}, char delimiter = 0);

}  // namespace detail

}  // namespace quarn
