#include "heap_tuning.h"

// Included first: the C library says here whether it is glibc (__GLIBC__), which no header above
// has yet done. Without it the test below is false everywhere and the tuning is compiled out.
#include <cstdlib>

#if defined(__linux__) && defined(__GLIBC__)
#include <malloc.h>
#include <sys/prctl.h>
#define QUARN_TUNE_GLIBC_HEAP 1
#endif

namespace quarn {

void tuneHeapForLargeWorkbooks() {
#ifdef QUARN_TUNE_GLIBC_HEAP
    // Large blocks stay on the heap, and freed memory is kept for the next read.
    mallopt(M_MMAP_THRESHOLD, 512 << 20);
    mallopt(M_TRIM_THRESHOLD, 1024 << 20);
    // On transparent huge pages the same conversion takes a different time from run to run,
    // fast when the system has 2 MiB pages at hand and far slower when it has not; on small
    // pages the runs keep close to their median, and the peak is a few MiB lower, since no
    // 2 MiB page stands in memory for the little of it in use. So the process takes none, and
    // the library's advice for its own buffers has no effect in it.
    prctl(PR_SET_THP_DISABLE, 1, 0, 0, 0);
#endif
}

}  // namespace quarn
