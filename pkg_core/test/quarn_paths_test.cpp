/*
 * Checks the registry of well-known directories, which is resolved on the first path operation and
 * then shared by the whole process. Tests steer it through HOME, the working directory and the
 * folders they create, then trigger it with a cheap call such as pathSeparator(). Once resolved it
 * ignores later changes, so a test that wants a second resolution must reset it first. A failed
 * resolution is not kept. The last test covers the write-once field on its own.
 */
#include <gtest/gtest.h>
#include <spdlog/sinks/ringbuffer_sink.h>
#include <spdlog/spdlog.h>
#include <sys/wait.h>
#include <unistd.h>

#include <barrier>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <thread>
#include <vector>

#include "pkg_core.h"
#include "testing/quarn_paths_testing.h"
#include "testing/temp_home.h"

namespace quarn {
namespace {

namespace fs = std::filesystem;

// Each test gets its own home and working directory and a registry that is created afresh.
class QuarnPathsTest : public ::testing::Test {
  protected:
    // The old values are saved before anything is changed, so that TearDown can put them back. The
    // reset drops a registry that an earlier test may have resolved against another home.
    void SetUp() override {
        _oldCwd = fs::current_path();
        if (const char* h = std::getenv("HOME")) _oldHome = h;
        detail::resetQuarnPathsForTesting();
        setenv("HOME", home.str().c_str(), 1);
    }
    // Runs before the member `home` is destroyed, so by then neither the registry nor the working
    // directory refers to the temporary home.
    void TearDown() override {
        detail::resetQuarnPathsForTesting();
        fs::current_path(_oldCwd);
        setenv("HOME", _oldHome.c_str(), 1);
    }
    // ".fonts" is left out on purpose: the registry creates that one itself, while a missing
    // Documents or Downloads is an error.
    void makeRequired(const fs::path& dir) {
        fs::create_directory(dir / "Documents");
        fs::create_directory(dir / "Downloads");
    }
    // Triggers the resolution and returns its error text. The separator itself is of no interest.
    // It reports a failure only while no registry is resolved, that is after a reset or an earlier
    // failure. The fallback text makes an unexpected success readable in the comparison.
    static std::string failureOfFirstPathOperation() {
        try {
            FileExtension::pathSeparator();
        } catch (const QuarnError& e) {
            return e.what();
        }
        return "(no failure)";
    }

    testing::TempDir home{"quarn-paths-home"};

  private:
    fs::path _oldCwd;
    std::string _oldHome;
};

TEST_F(QuarnPathsTest, FindsTheSixDirectoriesAndCreatesFonts) {
    makeRequired(home.path());
    // Shows that the directory found further down was made by the registry and not by the setup.
    ASSERT_FALSE(fs::exists(home.path() / ".fonts"));
    EXPECT_EQ(FileExtension::pathSeparator(), "/");
    const QuarnPaths& paths = QuarnPaths::instance();
    EXPECT_EQ(paths.home().path(), home.str());
    EXPECT_EQ(paths.documents().path(), home.str() + "/Documents");
    EXPECT_EQ(paths.downloads().path(), home.str() + "/Downloads");
    EXPECT_EQ(paths.fonts().path(), home.str() + "/.fonts");
    EXPECT_TRUE(fs::is_directory(home.path() / ".fonts"));
    EXPECT_EQ(paths.executable().path(), fs::canonical("/proc/self/exe").parent_path().string());
    // A TMPDIR that is set but empty counts as unset and gives "/tmp".
    const char* tmpdir = std::getenv("TMPDIR");
    EXPECT_EQ(paths.tmp().path(), tmpdir != nullptr && *tmpdir ? tmpdir : "/tmp");
    // Created once: later requests see the same registry.
    EXPECT_EQ(&QuarnPaths::instance(), &paths);
}

TEST_F(QuarnPathsTest, LeavesAnExistingFontsDirectoryAlone) {
    makeRequired(home.path());
    fs::create_directory(home.path() / ".fonts");
    // The unnamed stream is closed at the end of the statement, so the file is on disk before the
    // registry looks at the directory.
    std::ofstream(home.path() / ".fonts" / "kept.ttf") << "x";
    FileExtension::pathSeparator();
    EXPECT_TRUE(fs::exists(home.path() / ".fonts" / "kept.ttf"));
}

TEST_F(QuarnPathsTest, MissingDocumentsFailsAndTheNextRequestStartsOver) {
    fs::create_directory(home.path() / "Downloads");
    EXPECT_EQ(failureOfFirstPathOperation(),
              "Unhandled resolver for 'documents' folder in " + home.str() + ".");
    EXPECT_FALSE(fs::exists(home.path() / ".fonts"));  // later steps did not run
    // Every path helper passes the failure on.
    EXPECT_THROW(FileExtension::getExtension(File("a.csv")), FileSystemError);
    EXPECT_THROW(FileExtension::withParent(File("a"), Directory("/d")), FileSystemError);

    // There is no reset here: adding the folder is enough, because the failed attempt left no
    // registry behind.
    fs::create_directory(home.path() / "Documents");
    EXPECT_EQ(FileExtension::getExtension(File("a.csv")), "csv");
    EXPECT_TRUE(fs::is_directory(home.path() / ".fonts"));
}

TEST_F(QuarnPathsTest, MissingDownloads) {
    fs::create_directory(home.path() / "Documents");
    EXPECT_EQ(failureOfFirstPathOperation(), "Unhandled resolver for 'downloads' folder.");
}

// The fallback home is ".", and the message adds its own full stop, hence the two dots at the end
// of the expected text. The three requests need no reset between them, since the first two fail.
// The folders made in the temporary home are found as "./Documents" because that home is also the
// working directory.
TEST_F(QuarnPathsTest, UnsetOrMissingHomeFallsBackToTheWorkingDirectory) {
    fs::current_path(home.path());
    unsetenv("HOME");
    EXPECT_EQ(failureOfFirstPathOperation(), "Unhandled resolver for 'documents' folder in ..");

    setenv("HOME", (home.path() / "nowhere").c_str(), 1);
    EXPECT_EQ(failureOfFirstPathOperation(), "Unhandled resolver for 'documents' folder in ..");

    makeRequired(home.path());
    const QuarnPaths& paths = QuarnPaths::instance();
    EXPECT_EQ(paths.home().path(), ".");
    EXPECT_EQ(paths.documents().path(), "./Documents");
    EXPECT_TRUE(fs::is_directory(home.path() / ".fonts"));
}

TEST_F(QuarnPathsTest, FontsThatCannotBeCreatedFailNamingThePath) {
    makeRequired(home.path());
    // A plain file takes the name, so the directory cannot be made. The second call below fails as
    // well, which shows that the error is not reported just once.
    std::ofstream(home.path() / ".fonts") << "a file, not a directory";
    const std::string message = failureOfFirstPathOperation();
    EXPECT_NE(message.find(home.str() + "/.fonts"), std::string::npos) << message;
    EXPECT_THROW(FileExtension::pathSeparator(), FileSystemError);
}

TEST_F(QuarnPathsTest, LogsEachDirectoryBelowTheInformationalThreshold) {
    makeRequired(home.path());
    // The logger is looked up only after this call, as the first resolution is what makes sure it
    // is registered.
    FileExtension::pathSeparator();
    auto logger = spdlog::get("QuarnPaths");
    ASSERT_NE(logger, nullptr);
    EXPECT_EQ(logger->level(), spdlog::level::info);
    EXPECT_FALSE(logger->should_log(spdlog::level::debug));

    // Sixteen slots are more than the six lines expected, so no line is pushed out of the buffer.
    auto sink = std::make_shared<spdlog::sinks::ringbuffer_sink_mt>(16);
    sink->set_pattern("%l|%v");
    const auto oldSinks = logger->sinks();
    logger->sinks() = {sink};
    logger->set_level(spdlog::level::trace);
    // The registry was already resolved above and would log nothing more. The reset makes it run
    // again with the new sink and level in place.
    detail::resetQuarnPathsForTesting();
    FileExtension::pathSeparator();
    // The logger is shared through spdlog's global registry, so its level and sinks are put back
    // for the tests that follow.
    logger->set_level(spdlog::level::info);
    logger->sinks() = oldSinks;

    const std::string h = home.str();
    // The order matters: it is the order in which the directories are resolved.
    const std::vector<std::string> expected = {
        "debug|tmp: " + QuarnPaths::instance().tmp().path(),
        "debug|home: " + h,
        "debug|documents: " + h + "/Documents",
        "debug|downloads: " + h + "/Downloads",
        "debug|fonts: " + h + "/.fonts",
        "debug|executable: " + QuarnPaths::instance().executable().path(),
    };
    // Formatted lines carry the line ending of the platform, which is removed before the
    // comparison.
    std::vector<std::string> lines = sink->last_formatted();
    for (auto& l : lines) {
        while (!l.empty() && (l.back() == '\n' || l.back() == '\r')) l.pop_back();
    }
    EXPECT_EQ(lines, expected);
}

TEST_F(QuarnPathsTest, ThreadsThatAskTogetherShareOneRegistry) {
    makeRequired(home.path());
    constexpr int kThreads = 16;
    std::vector<const QuarnPaths*> seen(kThreads);
    // The barrier holds the threads until all sixteen have arrived, so that their first requests
    // overlap as far as possible.
    std::barrier start(kThreads);
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        threads.emplace_back([&, t] {
            start.arrive_and_wait();
            FileExtension::pathSeparator();
            // Each thread writes its own element and the vector is not resized, so no lock is
            // needed. The elements are read after the joins.
            seen[t] = &QuarnPaths::instance();
        });
    }
    for (std::thread& thread : threads) thread.join();
    for (const QuarnPaths* paths : seen) EXPECT_EQ(paths, &QuarnPaths::instance());
    EXPECT_TRUE(fs::is_directory(home.path() / ".fonts"));
}

// Programs started together in a new home race to create ".fonts": the one that finds it made by
// another between its check and its creation has what it needs, and goes on.
TEST_F(QuarnPathsTest, ProcessesStartedTogetherInAFreshHomeAllSucceed) {
    makeRequired(home.path());
    constexpr int kProcesses = 8;
    for (int round = 0; round < 10; ++round) {
        // The directory is removed so that each round races again. The parent makes no path
        // request during the rounds, so each child is forked with an unresolved registry.
        fs::remove(home.path() / ".fonts");
        // The pipe is the starting signal. A read ends only when every write end is closed, so
        // each child must close its own copy first, or it would wait for itself. _exit keeps a
        // child from running the cleanup that belongs to the parent.
        int go[2];
        ASSERT_EQ(::pipe(go), 0);
        std::vector<pid_t> children;
        for (int i = 0; i < kProcesses; ++i) {
            const pid_t pid = ::fork();
            ASSERT_GE(pid, 0);
            if (pid == 0) {
                ::close(go[1]);
                char byte;
                (void)::read(go[0], &byte, 1);  // returns when the parent closes its end
                try {
                    FileExtension::pathSeparator();
                } catch (const QuarnError&) {
                    ::_exit(1);
                }
                ::_exit(0);
            }
            children.push_back(pid);
        }
        ::close(go[0]);
        ::close(go[1]);  // all start now
        for (const pid_t pid : children) {
            int status = 0;
            ASSERT_EQ(::waitpid(pid, &status, 0), pid);
            // A child stopped by a signal fails here just like one that exits with 1.
            EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "round " << round;
        }
        EXPECT_TRUE(fs::is_directory(home.path() / ".fonts"));
    }
}

TEST(WriteOnceDirectory, SetOnceReadAfterSet) {
    WriteOnceDirectory field("_home");
    EXPECT_FALSE(field.isSet());
    try {
        field.get();
        FAIL();
    } catch (const StateError& e) {
        EXPECT_STREQ(e.what(), "_home is not set");
    }
    field.set(Directory("/h"));
    EXPECT_EQ(field.get().path(), "/h");
    try {
        field.set(Directory("/other"));
        FAIL();
    } catch (const StateError& e) {
        EXPECT_STREQ(e.what(), "_home is already set");
    }
    // The refused second set leaves the first value in place.
    EXPECT_EQ(field.get().path(), "/h");
}

}  // namespace
}  // namespace quarn
