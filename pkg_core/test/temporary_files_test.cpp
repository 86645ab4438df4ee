#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>
#include <filesystem>
#include <fstream>

#include "pkg_core.h"

namespace quarn {
namespace {

namespace fs = std::filesystem;

// A child process registers a temporary file and is then stopped by a signal: the file is gone
// and the child ended by that signal, as it would have without the handler.
TEST(TemporaryFiles, ASignalRemovesTheRegisteredFilesAndStillEndsTheProcess) {
    const fs::path dir = fs::temp_directory_path() / ("quarn-tmpfiles-" + std::to_string(getpid()));
    fs::create_directories(dir);
    for (int signal : {SIGINT, SIGTERM, SIGHUP}) {
        const fs::path kept = dir / "kept.tmp";
        const fs::path released = dir / "released.tmp";
        std::ofstream(kept) << "x";
        std::ofstream(released) << "x";
        const pid_t child = fork();
        ASSERT_GE(child, 0);
        if (child == 0) {
            TemporaryFiles::removeOnSignals();
            TemporaryFiles::add(kept.string());
            TemporaryFiles::release(TemporaryFiles::add(released.string()));
            std::raise(signal);
            _exit(0);  // not reached
        }
        int status = 0;
        ASSERT_EQ(waitpid(child, &status, 0), child);
        ASSERT_TRUE(WIFSIGNALED(status)) << signal;
        EXPECT_EQ(WTERMSIG(status), signal);
        EXPECT_FALSE(fs::exists(kept)) << signal;
        EXPECT_TRUE(fs::exists(released)) << signal;
        fs::remove(released);
    }
    fs::remove_all(dir);
}

}  // namespace
}  // namespace quarn
