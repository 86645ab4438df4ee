#pragma once

namespace quarn {

// For a program's main, not for a library: tunes this process's heap for reading large
// workbooks. It changes allocator settings that hold for the whole process (on Linux with glibc:
// large blocks stay on the heap, freed memory up to 1 GiB is kept for the next read, and the
// process takes no transparent huge pages), so only the program that owns the process should choose
// it. The library never calls it. Elsewhere it does nothing. Call it once, before the first read.
void tuneHeapForLargeWorkbooks();

}  // namespace quarn
