#pragma once

#include "pkg_core.h"

namespace quarn::detail {

// Raised inside a read in pieces when a piece meets what only the read on one thread takes
// exactly: a cut that is not where the format's rows part, a shape the pieces leave alone, a
// bound a piece cannot tell. readInPieces (pieced_read.h) rewinds the read's bounds, and the part
// is read again on one thread, which decides the outcome and every message, so it never leaves
// the library.
//
// It is one of the library's errors, so that the handlers around a read in pieces, which send any
// of them to the read on one thread, take it too: a piece that fails for any reason falls back
// the same way.
struct ReadAlone : QuarnError {
    ReadAlone() : QuarnError("read again on one thread") {}
};

[[noreturn]] inline void readAlone() {
    throw ReadAlone();
}

}  // namespace quarn::detail
