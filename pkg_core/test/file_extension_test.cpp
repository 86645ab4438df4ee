/*
 * Checks the path helpers with tables of inputs, and directory creation against a real disk. The
 * table tests treat a path as plain text, so none of the paths in them needs to exist, and both
 * slash and backslash count as separators when a name is cut. The last test works inside its own
 * temporary directory.
 */
#include <gtest/gtest.h>

#include <filesystem>

#include "pkg_core.h"
#include "testing/temp_home.h"

namespace quarn {
namespace {

// The name is cut off at the last separator before the dot is looked for. That is why
// "/data/set.2/file" has no extension: its only dot belongs to a directory. Case is kept, so
// "XLSX" stays in capitals.
TEST(FileExtension, GetExtensionTakesTheLastPieceOfTheNameOnly) {
    const struct {
        const char* path;
        const char* extension;
    } cases[] = {
        {"Klanten 13-09.xlsx", "xlsx"},
        {"a.tar.gz", "gz"},
        {"README", ""},
        {"name.", ""},
        {".profile", "profile"},
        {"/data/set.2/file", ""},
        {"BOOK.XLSX", "XLSX"},
        {"/d/x/", ""},
        {"C:\\d.ir\\book", ""},
        {"C:\\dir\\book.ods", "ods"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(FileExtension::getExtension(File(c.path)), c.extension) << c.path;
}

// Only the last dot splits the name, so "a.b.c" becomes "a.b". A leading dot counts too, which
// leaves nothing of ".hidden".
TEST(FileExtension, GetName) {
    const struct {
        const char* path;
        const char* withExtension;
        const char* withoutExtension;
    } cases[] = {
        {"/d/velmora_adressen.tsv", "velmora_adressen.tsv", "velmora_adressen"},
        {"a.b.c", "a.b.c", "a.b"},
        {".hidden", ".hidden", ""},
        {"/d/", "", ""},
        {"C:\\x\\y.xlsx", "y.xlsx", "y"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(FileExtension::getName(File(c.path)), c.withExtension) << c.path;
        EXPECT_EQ(FileExtension::getName(File(c.path), false), c.withoutExtension) << c.path;
    }
}

TEST(FileExtension, GetPathSeparatorPrefersTheOtherFamily) {
    EXPECT_EQ(FileExtension::pathSeparator(), "/");
    EXPECT_EQ(FileExtension::getPathSeparator(File("C:\\x\\y.xlsx")), "\\");
    EXPECT_EQ(FileExtension::getPathSeparator(File("/a/b")), "/");
    // One backslash is enough to choose the backslash, even after a leading slash.
    EXPECT_EQ(FileExtension::getPathSeparator(File("/a\\b")), "\\");
    EXPECT_EQ(FileExtension::getPathSeparator(File("plain")), "/");
}

// The results fit a join with "/" in which each pair of slashes is then replaced once, left to
// right. "/a//" and "b" give "/a///b", whose first two slashes become one while the third stays:
// "/a//b".
TEST(FileExtension, WithParentMergesDoubledSeparatorsInOnePass) {
    const struct {
        const char* dir;
        const char* file;
        const char* joined;
    } cases[] = {
        {"/a/", "b", "/a/b"},
        {"/a", "/b", "/a/b"},
        {"/a//", "b", "/a//b"},
        {"/a", "b", "/a/b"},
        {"/a///", "b", "/a//b"},
        {"", "b", "/b"},
        {"/data/2022-09-22", "Klanten 13-09.xlsx", "/data/2022-09-22/Klanten 13-09.xlsx"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(FileExtension::withParent(File(c.file), Directory(c.dir)).path(), c.joined)
            << c.dir << " + " << c.file;
    }
}

// Trailing slashes are dropped before the last piece is removed, so "a/b/" gives "a" and not
// "a/b".
TEST(FileRef, ParentPathFromTheTextAlone) {
    const struct {
        const char* path;
        const char* parent;
    } cases[] = {
        {"/data/out.tsv", "/data"},
        {"out.tsv", "."},
        {"/out.tsv", "/"},
        {"/data/", "/"},
        {"a/b/", "a"},
        {"a//b", "a"},
        {"/", "/"},
        {"", "."},
        {"//x", "/"},
        {"./x", "."},
        {"../x/y", "../x"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(parentPath(c.path), c.parent) << c.path;
        EXPECT_EQ(Directory(c.path).parent().path(), c.parent) << c.path;
    }
}

TEST(FileRef, DirectoryExistsAndCreate) {
    testing::TempDir tmp;
    const Directory d((tmp.path() / "sub").string());
    EXPECT_FALSE(d.exists());
    d.create();
    EXPECT_TRUE(d.exists());
    EXPECT_TRUE(Directory(tmp.str()).exists());
    EXPECT_FALSE(Directory("").exists());

    // A file is no directory; creating over it, or one level too deep, fails naming the path.
    const std::string file = (tmp.path() / "file").string();
    {
        std::FILE* f = std::fopen(file.c_str(), "w");
        ASSERT_NE(f, nullptr);
        std::fclose(f);
    }
    EXPECT_FALSE(Directory(file).exists());
    // Neither "no" nor "such" exists, and create() makes one level only.
    const std::string deep = (tmp.path() / "no" / "such").string();
    try {
        Directory(deep).create();
        FAIL();
    } catch (const FileSystemError& e) {
        EXPECT_NE(std::string(e.what()).find(deep), std::string::npos) << e.what();
    }
}

}  // namespace
}  // namespace quarn
