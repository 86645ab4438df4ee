#pragma once

// Test support: a temporary home directory with "Documents" and "Downloads", so that the directory
// registry, created by the first path operation of a process, finds what it requires.
// Including this header in a test program registers a gtest environment that sets HOME to such a
// directory before the first test and removes it afterwards.

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <string>

namespace quarn::testing {

// A fresh directory under the system's temporary directory, removed when the object goes.
class TempDir {
  public:
    explicit TempDir(const std::string& prefix = "quarn-test") {
        std::string pattern =
            (std::filesystem::temp_directory_path() / (prefix + "-XXXXXX")).string();
        if (mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
        _path = pattern;
    }
    ~TempDir() {
        std::error_code ec;
        std::filesystem::remove_all(_path, ec);
    }
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;

    const std::filesystem::path& path() const { return _path; }
    std::string str() const { return _path.string(); }

  private:
    std::filesystem::path _path;
};

class TempHomeEnvironment : public ::testing::Environment {
  public:
    void SetUp() override {
        _home = std::make_unique<TempDir>("quarn-home");
        std::filesystem::create_directory(_home->path() / "Documents");
        std::filesystem::create_directory(_home->path() / "Downloads");
        if (const char* old = std::getenv("HOME")) _oldHome = old;
        setenv("HOME", _home->str().c_str(), 1);
    }
    void TearDown() override {
        if (!_oldHome.empty()) setenv("HOME", _oldHome.c_str(), 1);
        _home.reset();
    }

  private:
    std::unique_ptr<TempDir> _home;
    std::string _oldHome;
};

inline ::testing::Environment* const kTempHomeEnvironment =
    ::testing::AddGlobalTestEnvironment(new TempHomeEnvironment);

}  // namespace quarn::testing
