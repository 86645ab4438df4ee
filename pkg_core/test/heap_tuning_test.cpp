#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#if defined(__linux__)
#include <sys/prctl.h>
#endif

#include "pkg_core.h"

namespace quarn {
namespace {

#if defined(__linux__) && defined(__GLIBC__)
// The tuning holds for the whole process, so it is asked for in a child. A build in which it
// does nothing (it is compiled only where the C library is glibc) leaves the child with
// transparent huge pages, which a conversion then takes.
TEST(HeapTuning, TheProcessTakesNoTransparentHugePages) {
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        tuneHeapForLargeWorkbooks();
        _exit(prctl(PR_GET_THP_DISABLE, 0, 0, 0, 0) == 1 ? 0 : 1);
    }
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0);
}
#endif

}  // namespace
}  // namespace quarn
