// An archive read at positions from its file reads as the same bytes held in memory do: the same
// directory, entries and errors, whatever the shape of its end; it reads only what is asked for,
// and a file that changes while it is read gives an error.

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "pkg_spreadsheet.h"
#include "src/decoder/src/archive/archive_bytes.h"
#include "src/decoder/src/archive/zip_archive.h"
#include "testing/temp_home.h"
#include "xlsx_package.h"
#include "zip_builder.h"
#include "zip_damage.h"

namespace quarn {
namespace {

using testing::findEntry;
using testing::get16;
using testing::get32;
using testing::put16;
using testing::put32;
using testing::XlsxPackage;
using testing::ZipBuilder;

// kSheet has to equal a name that workbookParts() gives, as the damage cases look it up in the
// directory and workbookOfGarbage() replaces the part of that name; with no match the worksheet
// would stay intact.
const std::string kSheet = "xl/worksheets/sheet1.xml";
const std::string kStored = "media/stored.bin";
const std::string kLarge = "media/large.xml";

// Truncates what stood under the name before, so a loop can save each of its cases to one path.
// The stream is a temporary that closes at the end of its statement, so the bytes are written out
// before the path goes back to the caller.
std::string saved(const testing::TempDir& dir, const std::string& name, const std::string& bytes) {
    const std::string path = (dir.path() / name).string();
    std::ofstream(path, std::ios::binary | std::ios::trunc) << bytes;
    return path;
}

std::vector<std::pair<std::string, std::string>> workbookParts() {
    XlsxPackage p;
    // An inline string keeps the text in the cell itself, so the sheet needs no shared string to
    // be readable.
    p.sheets.push_back(
        {"S", "<row r=\"1\"><c r=\"A1\" t=\"inlineStr\"><is><t>x</t></is></c></row>"});
    return p.parts();
}

// A workbook with a stored and a deflated entry of several pieces of a streamed read each.
ZipBuilder workbookBuilder() {
    ZipBuilder b;
    for (const auto& [name, bytes] : workbookParts()) b.add(name, bytes);
    std::string stored, large;
    // The stored entry comes to nearly 98,000 bytes. The large one is exactly 228,890: 20,000
    // times the 7 characters of its tags plus 88,890 digits. At 4,093 bytes a piece, readings()
    // needs at least 56 reads for it.
    for (int i = 0; i < 20000; ++i) {
        stored += std::to_string(i * 7919 % 10007) + ",";
        large += "<v>" + std::to_string(i) + "</v>";
    }
    b.add(kStored, stored, ZipBuilder::Method::Store);
    b.add(kLarge, large);
    return b;
}

// The last name is in no archive here, so the comparison also covers what a lookup without a match
// gives from read() and from open().
std::vector<std::string> entryNames() {
    std::vector<std::string> names;
    for (const auto& part : workbookParts()) names.push_back(part.first);
    names.push_back(kStored);
    names.push_back(kLarge);
    names.push_back("no/such/entry");
    return names;
}

// Position of the last end record signature. The cases add the fixed offsets of the ZIP format to
// it: 10 for the total entry count, 16 for the directory's offset, 20 for the comment length. The
// search runs from the back, so in an archive whose comment holds the same four bytes it would
// find that copy instead.
std::size_t endRecord(const std::string& z) {
    return z.rfind(std::string("PK\x05\x06", 4));
}

// What the archive gives: its entry count, then each entry read whole and read as a stream in
// small pieces, or the error of each; the error of the directory alone when it has one.
std::string readings(const std::function<std::unique_ptr<ZipArchive>()>& open) {
    std::unique_ptr<ZipArchive> archive;
    try {
        archive = open();
    } catch (const QuarnError& e) {
        return std::string("directory: ") + e.what();
    }
    std::string out = "entries: " + std::to_string(archive->entryCount()) + "\n";
    // The whole read and the streamed read of each entry have a try block of their own, so a
    // failure becomes part of the text and the remaining entries are still compared.
    for (const std::string& name : entryNames()) {
        out += name + ": ";
        try {
            const std::optional<std::string> bytes = archive->read(name);
            // Shows the first 40 bytes, while the streamed read below shows 40 from the middle, so
            // the text covers two places of a long entry.
            out += bytes ? std::to_string(bytes->size()) + " bytes " + bytes->substr(0, 40)
                         : std::string("none");
        } catch (const QuarnError& e) {
            out += e.what();
        }
        out += " | ";
        try {
            std::unique_ptr<ZipEntryStream> stream = archive->open(name);
            if (!stream) {
                out += "none";
            } else {
                std::string bytes;
                char piece[4093];
                // A read of 0 bytes ends the stream. An error in a later piece drops the bytes
                // gathered so far, and only its message enters the text.
                while (const std::size_t n = stream->read(piece, sizeof piece))
                    bytes.append(piece, n);
                out +=
                    std::to_string(bytes.size()) + " bytes " + bytes.substr(bytes.size() / 2, 40);
            }
        } catch (const QuarnError& e) {
            out += e.what();
        }
        out += "\n";
    }
    return out;
}

// Shared ownership lets a test hand the object to a ZipArchive and still ask it for size() and
// bytesRead() afterwards.
std::shared_ptr<const FileArchiveBytes> openFile(const std::string& path) {
    return FileArchiveBytes::open(path, ReadLimit());
}

// Each case is read once from memory and once from a file, and the two texts must be equal. No
// particular result is demanded, so a damaged archive may fail or read in part, as long as both
// ways do the same with the same message.
TEST(ArchiveFile, ReadsAsTheBytesInMemoryDo) {
    const std::string good = workbookBuilder().build();
    auto damaged = [&](const std::function<void(std::string&)>& damage) {
        std::string z = good;
        damage(z);
        return z;
    };
    const std::string manyEntries = [] {
        // A directory of more than the part of the file read first.
        ZipBuilder b = workbookBuilder();
        // A directory record takes 46 bytes plus its name, here 65 to 68 bytes, so the 5,000
        // entries make a directory of at least 555,000 bytes.
        for (int i = 0; i < 5000; ++i) {
            b.add("pad/" + std::to_string(i) + std::string(60, 'n'), "p",
                  ZipBuilder::Method::Store);
        }
        return b.build();
    }();
    const struct {
        const char* what;
        std::string bytes;
    } cases[] = {
        {"a workbook", good},
        {"ZIP64 records", workbookBuilder().zip64().build()},
        {"data descriptors", workbookBuilder().dataDescriptors().build()},
        {"a comment of 65,535 bytes", workbookBuilder().comment(std::string(0xFFFF, 'c')).build()},
        {"a directory of 5,000 entries", manyEntries},
        {"a directory a mebibyte before its end record",
         damaged([](std::string& z) { z.insert(endRecord(z), std::string(1 << 20, 'j')); })},
        {"end records in the comment that point to the first byte",
         [] {
             // The comment has room for exactly 100 end records of 22 bytes. The real record
             // begins 2,200 + 22 bytes before the end of the file and is the pattern for the
             // copies.
             std::string z = workbookBuilder().comment(std::string(22 * 100, ' ')).build();
             const std::size_t end = z.size() - 22 * 100 - 22;
             for (std::size_t i = 0; i < 100; ++i) {
                 std::string copy = z.substr(end, 22);
                 put32(copy, 16, 0);
                 // Each copy states a comment that reaches exactly to the end of the file, so its
                 // length fits as a real record's would: copy 0 states 22 * 99 = 2,178 bytes, copy
                 // 99 states 0.
                 put16(copy, 20, static_cast<std::uint16_t>(22 * (99 - i)));
                 z.replace(end + 22 + 22 * i, 22, copy);
             }
             return z;
         }()},
        {"an end record counting one entry more", damaged([](std::string& z) {
             put16(z, endRecord(z) + 10,
                   static_cast<std::uint16_t>(get16(z, endRecord(z) + 10) + 1));
         })},
        {"a directory stated past the end of the file",
         damaged([](std::string& z) { put32(z, endRecord(z) + 16, 0x7FFFFFFF); })},
        {"a ZIP64 locator pointing nowhere",
         [] {
             std::string z = workbookBuilder().zip64().build();
             // The ZIP64 locator is the 20 bytes just before the end record, and the offset of the
             // ZIP64 end record starts at its byte 8. This overwrites the low half of that offset.
             put32(z, endRecord(z) - 20 + 8, 3);
             return z;
         }()},
        {"a local header past the directory", damaged([](std::string& z) {
             // Byte 42 of a directory record holds the offset of the local header. Ten bytes
             // before the end of the file lies inside the end record, with too little room left
             // for a local header of 30 bytes.
             put32(z, findEntry(z, kSheet).central + 42, static_cast<std::uint32_t>(z.size() - 10));
         })},
        {"compressed bytes past the directory",
         damaged([](std::string& z) { testing::setCompressedSize(z, kLarge, 0x00FFFFFF); })},
        {"a stored entry cut short", damaged([](std::string& z) {
             // A stored entry has equal compressed and uncompressed sizes; taking 7 from the
             // compressed one, at byte 20 of the directory record, makes them disagree.
             testing::setCompressedSize(z, kStored,
                                        get32(z, findEntry(z, kStored).central + 20) - 7);
         })},
        {"no archive", std::string("PK\x03\x04 and then no archive at all")},
        {"the first half of an archive", good.substr(0, good.size() / 2)},
    };
    testing::TempDir dir;
    for (const auto& c : cases) {
        const std::string path = saved(dir, "book.zip", c.bytes);
        const std::string inMemory =
            readings([&] { return std::make_unique<ZipArchive>(std::string_view(c.bytes)); });
        const std::string atPositions =
            readings([&] { return std::make_unique<ZipArchive>(openFile(path)); });
        EXPECT_EQ(atPositions, inMemory) << c.what;
    }
}

// 8 MiB of bytes that are no XML in place of the worksheet, which a listing never reads.
std::string workbookOfGarbage() {
    std::string garbage(8 << 20, '\0');
    for (std::size_t i = 0; i < garbage.size(); ++i) {
        // Setting the top bit keeps each byte out of ASCII, so the part holds no '<' at all and
        // cannot pass for XML.
        garbage[i] = static_cast<char>(0x80 | ((i * 2654435761u) >> 13));
    }
    ZipBuilder b;
    for (const auto& [name, bytes] : workbookParts()) {
        if (name == kSheet) {
            // Stored, the garbage takes its full 8 MiB in the file, which the size check of the
            // test below relies on.
            b.add(name, garbage, ZipBuilder::Method::Store);
        } else {
            b.add(name, bytes);
        }
    }
    return b.build();
}

TEST(ArchiveFile, AListingReadsNoWorksheet) {
    testing::TempDir dir;
    const std::string path = saved(dir, "book.xlsx", workbookOfGarbage());

    WorkbookReader book = WorkbookReader::open(path);
    ASSERT_EQ(book.sheets().size(), 1u);
    EXPECT_EQ(book.sheets()[0].name, "S");
    // Walking the rows does reach the garbage and fails, which shows that the listing above
    // succeeded without parsing that part.
    EXPECT_THROW(book.walkRows(0, [](const RowValues&) {}), FormatError);

    // A fresh object, so that bytesRead() counts this archive's reads alone and not those of the
    // WorkbookReader.
    const std::shared_ptr<const FileArchiveBytes> file = openFile(path);
    ZipArchive archive(file);
    EXPECT_TRUE(archive.read("xl/workbook.xml"));
    EXPECT_TRUE(archive.read("xl/_rels/workbook.xml.rels"));
    EXPECT_GT(file->size(), std::uint64_t{8} << 20);
    // The directory's part of the file and the two entries.
    EXPECT_LE(file->bytesRead(), std::uint64_t{300} << 10);
}

TEST(ArchiveFile, AFileThatChangesWhileReadGivesAnError) {
    const std::string bytes = workbookBuilder().build();
    const struct {
        const char* what;
        std::function<void(const std::string& path)> change;
    } cases[] = {
        {"cut to half",
         [&](const std::string& path) {
             // A fatal assertion returns only from this lambda, which must therefore return void;
             // the test itself goes on after it.
             ASSERT_EQ(::truncate(path.c_str(), static_cast<off_t>(bytes.size() / 2)), 0);
         }},
        {"cut to nothing",
         [](const std::string& path) { ASSERT_EQ(::truncate(path.c_str(), 0), 0); }},
        {"grown",
         [](const std::string& path) {
             // Appending leaves every earlier byte in its place, yet the reads must still fail:
             // growth alone counts as a change.
             std::ofstream(path, std::ios::binary | std::ios::app) << "more";
         }},
    };
    testing::TempDir dir;
    for (const auto& c : cases) {
        const std::string path = saved(dir, "book.xlsx", bytes);
        // The archive, the stream and the workbook are all opened before the change, so each has
        // taken in the file's earlier state. Opened afterwards, they would simply see a different
        // file.
        ZipArchive archive(openFile(path));
        std::unique_ptr<ZipEntryStream> stream = archive.open(kLarge);
        WorkbookReader book = WorkbookReader::open(path);
        c.change(path);
        const std::string expected = path + ": the file changed while it was read: ";
        for (const std::string& name : {kStored, kLarge}) {
            try {
                archive.read(name);
                ADD_FAILURE() << c.what << ": " << name << " reads";
            } catch (const FileSystemError& e) {
                // rfind with position 0 tests for a prefix, which leaves the rest of the message
                // free.
                EXPECT_EQ(std::string(e.what()).rfind(expected, 0), 0u)
                    << c.what << ": " << e.what();
            }
        }
        char piece[100];
        // The loop drains the stream, so the error may come at any piece and not just at the
        // first.
        EXPECT_THROW(while (stream->read(piece, sizeof piece) != 0){}, FileSystemError) << c.what;
        try {
            book.walkRows(0, [](const RowValues&) {});
            ADD_FAILURE() << c.what << ": the sheet reads";
        } catch (const FileSystemError& e) {
            EXPECT_EQ(std::string(e.what()).rfind(expected, 0), 0u) << c.what << ": " << e.what();
        }
    }
}

// The errors of opening: those of the whole read that a file too small or too special to be read
// at positions still takes.
TEST(ArchiveFile, OpeningFailsAsAWholeReadDoes) {
    testing::TempDir dir;
    const std::string folder = (dir.path() / "folder.xlsx").string();
    std::filesystem::create_directory(folder);
    const std::string book = saved(dir, "book.xlsx", workbookBuilder().build());
    const std::string empty = saved(dir, "empty.xlsx", "");
    const std::string missing = (dir.path() / "missing.ods").string();
    auto error = [](const std::function<void()>& f) {
        try {
            f();
        } catch (const QuarnError& e) {
            return std::string(e.what());
        }
        return std::string("no error");
    };
    // A limit of 100 bytes is less than the workbook takes, so both ways of opening must refuse
    // it.
    ReaderOptions small;
    small.limits.fileBytes = 100;
    EXPECT_EQ(error([&] { WorkbookReader::open(missing); }),
              error([&] { readFileBytes(missing); }));
    EXPECT_EQ(error([&] { WorkbookReader::open(folder); }), error([&] { readFileBytes(folder); }));
    EXPECT_EQ(error([&] { WorkbookReader::open(empty); }),
              error([&] { WorkbookReader::fromBytes(empty, ""); }));
    EXPECT_EQ(error([&] { WorkbookReader::open(book, small); }),
              error([&] { WorkbookReader::fromBytes(book, readFileBytes(book), small); }));
    // Two successes would also compare equal in the check above; this makes sure that the limit
    // really gives an error.
    EXPECT_NE(error([&] { WorkbookReader::open(book, small); }), "no error");
}

}  // namespace
}  // namespace quarn
