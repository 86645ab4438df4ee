// An entry read in pieces as it is inflated gives what a whole read gives: the same bytes, or the
// same error, whatever the damage and however small the pieces.

#include <gtest/gtest.h>

#include <functional>
#include <random>
#include <string>
#include <vector>

#include "pkg_core.h"
#include "src/decoder/src/archive/part_stream.h"
#include "src/decoder/src/archive/zip_archive.h"
#include "zip_builder.h"
#include "zip_damage.h"

namespace quarn {
namespace {

using testing::findEntry;
using testing::get32;
using testing::put32;
using testing::setCompressedSize;
using testing::setSize;
using testing::ZipBuilder;

// The entry that the damages patch and both readers read; expectSameRead spells the name out again
// in the message it looks for.
const std::string kName = "part.xml";

// The whole read: the bytes, or "error: <message>"; with `utf8`, checked as the decoders check a
// whole part.
std::string readWhole(const std::string& archive, bool utf8) {
    try {
        // Opening is inside the try, so an archive refused on opening gives an error text to
        // compare, just like one refused while reading.
        ZipArchive zip(archive);
        std::optional<std::string> bytes = zip.read(kName);
        if (!bytes) return "absent";
        // The check comes after the whole entry is read, so for an entry that is both damaged and
        // invalid UTF-8 the damage is reported. The stream has to keep that precedence.
        if (utf8) text::requireUtf8(*bytes, kName);
        return *bytes;
    } catch (const QuarnError& e) {
        return std::string("error: ") + e.what();
    }
}

// The same through a stream, taken `piece` bytes at a time.
std::string readPieces(const std::string& archive, bool utf8, std::size_t piece) {
    try {
        ZipArchive zip(archive);
        std::unique_ptr<ByteSource> source;
        // PartStream is the path that checks UTF-8 as it goes; zip.open gives the entry's bytes
        // unchecked, matching the whole read without `utf8`.
        if (utf8) {
            source = PartStream::open(zip, kName);
        } else {
            source = zip.open(kName);
        }
        if (!source) return "absent";
        std::string out;
        std::vector<char> buffer(piece);
        while (std::size_t n = source->read(buffer.data(), piece)) out.append(buffer.data(), n);
        // The end stays the end.
        if (source->read(buffer.data(), piece) != 0) return "bytes after the end";
        return out;
    } catch (const QuarnError& e) {
        return std::string("error: ") + e.what();
    }
}

// The entry under test lies between two others. Its local header is therefore not at offset 0, and
// a compressed size that is 20 too large reaches into the header of "z" instead of past the end of
// the archive.
std::string archiveOf(const std::string& content, ZipBuilder::Method method) {
    return ZipBuilder().add("other.xml", "<o/>").add(kName, content, method).add("z", "z").build();
}

// The seed fixes the sequence of mt19937, so a failure repeats with the same bytes on the next
// run.
std::string randomBytes(std::size_t n, unsigned seed) {
    std::mt19937 rng(seed);
    std::string s(n, '\0');
    for (char& c : s) c = static_cast<char>(rng() & 0xFF);
    return s;
}

// Each row holds a two-byte character (C3 A9) and a three-byte one (E2 82 AC), so small pieces cut
// valid sequences as well. The number differs from row to row: row 2 has 15838.
std::string sheetLike(std::size_t rows) {
    std::string s = "<sheetData>";
    for (std::size_t r = 1; r <= rows; ++r) {
        s += "<row r=\"" + std::to_string(r) + "\"><c r=\"A" + std::to_string(r) +
             "\" t=\"inlineStr\"><is><t>caf\xC3\xA9 \xE2\x82\xAC " + std::to_string(r * 7919) +
             "</t></is></c></row>\n";
    }
    return s + "</sheetData>";
}

// One way to patch a finished archive in place. `what` names it in failure messages, and `corrupt`
// loosens the comparison in expectSameRead.
struct Damage {
    const char* what;
    std::function<void(std::string&)> apply;
    // Data made corrupt: two inflaters may meet its faults in another order (a bad symbol, a
    // distance too far back, more bytes than stated, the end of the data), so where they differ
    // both must still refuse the entry as damaged.
    bool corrupt = false;
};

// Without `corrupt` the two results must be equal to the letter, error message included. With it
// they may differ, but only as two damage errors: bytes on one side and an error on the other
// still fail.
void expectSameRead(const std::string& pieces, const std::string& whole, const Damage& damage,
                    const std::string& what) {
    if (!damage.corrupt || pieces == whole) {
        EXPECT_EQ(pieces, whole) << what;
        return;
    }
    const std::string damaged = "error: part.xml: damaged ZIP entry: ";
    // substr clips to the length of the text, so a result shorter than the prefix compares unequal
    // and does not throw.
    EXPECT_EQ(whole.substr(0, damaged.size()), damaged) << what << ": " << whole;
    EXPECT_EQ(pieces.substr(0, damaged.size()), damaged) << what << ": " << pieces;
}

// Damages of the entry's headers and data, each applied to each content and method.
std::vector<Damage> damages() {
    // The sizes are read from the archive when the damage is applied. Subtraction wraps in 32
    // bits: "size -1" on the empty content states 0xFFFFFFFF, and "size -1000" on the 8 bytes of
    // "small" states 4294966304.
    auto statedSize = [](std::string& z) { return get32(z, findEntry(z, kName).central + 24); };
    auto compressedSize = [](std::string& z) { return get32(z, findEntry(z, kName).central + 20); };
    // The entries that use these two lambdas capture them by copy, since they run after this
    // function has returned.
    return {
        {"none", [](std::string&) {}},
        {"size +1", [=](std::string& z) { setSize(z, kName, statedSize(z) + 1); }},
        {"size +1000", [=](std::string& z) { setSize(z, kName, statedSize(z) + 1000); }},
        {"size -1", [=](std::string& z) { setSize(z, kName, statedSize(z) - 1); }},
        {"size -1000", [=](std::string& z) { setSize(z, kName, statedSize(z) - 1000); }},
        {"size 0", [](std::string& z) { setSize(z, kName, 0); }},
        // Data cut short is corrupt too: the whole-buffer inflater reads on as if zero bits
        // followed, and may find more bytes than stated before it finds the cut.
        {"compressed size -1",
         [=](std::string& z) { setCompressedSize(z, kName, compressedSize(z) - 1); }, true},
        {"compressed size halved",
         [=](std::string& z) { setCompressedSize(z, kName, compressedSize(z) / 2); }, true},
        {"compressed size into the next entry",
         [=](std::string& z) { setCompressedSize(z, kName, compressedSize(z) + 20); }},
        {"compressed size past the data",
         [=](std::string& z) {
             // One byte more than the archive has from the data's start: with 500 bytes and data
             // at 100, 400 remain and 401 are claimed.
             const std::size_t data = findEntry(z, kName).data;
             setCompressedSize(z, kName, static_cast<std::uint32_t>(z.size() - data + 1));
         }},
        {"data start overwritten",
         [](std::string& z) {
             const std::size_t data = findEntry(z, kName).data;
             // A stored empty entry has no data, so the overwritten bytes then belong to what
             // follows it; the bound on z.size() keeps the loop inside the archive.
             for (std::size_t i = data; i < data + 8 && i < z.size(); ++i) z[i] = '\xFF';
         },
         true},
        {"data middle overwritten",
         [=](std::string& z) {
             const std::size_t mid = findEntry(z, kName).data + compressedSize(z) / 2;
             for (std::size_t i = mid; i < mid + 6 && i < z.size(); ++i) z[i] = '\x5A';
         },
         true},
        {"local header offset beyond the end",
         [](std::string& z) { put32(z, findEntry(z, kName).central + 42, 0x7FFFFF00); }},
    };
}

TEST(ZipEntryStream, GivesTheBytesOrTheErrorOfAWholeRead) {
    const std::vector<std::pair<const char*, std::string>> contents = {
        {"empty", ""},
        {"small", "<a>x</a>"},
        {"sheet", sheetLike(3000)},
        {"random", randomBytes(70000, 1)},
    };
    for (const auto& [contentName, content] : contents) {
        for (auto method : {ZipBuilder::Method::Deflate, ZipBuilder::Method::Store}) {
            for (const Damage& damage : damages()) {
                // Built afresh for each damage, because apply changes the archive in place and
                // damages must not add up.
                std::string archive = archiveOf(content, method);
                damage.apply(archive);
                const std::string whole = readWhole(archive, false);
                // The largest piece exceeds every content here, so its buffer could take the whole
                // entry in one read.
                for (std::size_t piece : {1, 13, 4096, 1 << 20}) {
                    if (piece == 1 && content.size() > 10000) continue;  // slow, and 13 covers it
                    expectSameRead(readPieces(archive, false, piece), whole, damage,
                                   std::string(contentName) +
                                       (method == ZipBuilder::Method::Store ? " stored" : "") +
                                       ", damage: " + damage.what + ", pieces of " +
                                       std::to_string(piece));
                }
            }
        }
    }
}

// Crosses invalid sequences with the damages, so the stream must match both the reported offset
// and the choice between a damage error and a UTF-8 error.
TEST(PartStream, ReportsInvalidUtf8AtTheOffsetAWholeCheckGives) {
    const std::string base = sheetLike(200);
    // Some faults sit around offset 4096, where a filled piece of that size ends. The surrogate
    // starts at 4095, so its first byte is in one piece and the other two in the next; the broken
    // sequence at 4094 is cut after two bytes. A sequence cut short at the end of the text shows
    // only once the data ends.
    std::vector<std::pair<std::string, std::string>> contents = {
        {"valid", base},
        {"first byte", "\xFF" + base},
        {"last byte", base + "\xC3"},
        {"cut three-byte sequence at the end", base + "\xE2\x82"},
        {"lone continuation", base.substr(0, 5000) + "\x80" + base.substr(5000)},
        {"overlong", base.substr(0, 333) + "\xC0\xAF" + base.substr(333)},
        {"surrogate", base.substr(0, 4095) + "\xED\xA0\x80" + base.substr(4095)},
        {"sequence broken by ASCII", base.substr(0, 4094) + "\xF0\x9F\x98" + base.substr(4094)},
        {"above U+10FFFF", base.substr(0, 100) + "\xF4\x90\x80\x80" + base.substr(100)},
    };
    for (const auto& [what, content] : contents) {
        for (auto method : {ZipBuilder::Method::Deflate, ZipBuilder::Method::Store}) {
            for (const Damage& damage : damages()) {
                std::string archive = archiveOf(content, method);
                damage.apply(archive);
                const std::string whole = readWhole(archive, true);
                // Pieces of every size up to a few bytes cut each sequence at each of its bytes.
                for (std::size_t piece : {1, 2, 3, 5, 4096}) {
                    expectSameRead(readPieces(archive, true, piece), whole, damage,
                                   what + (method == ZipBuilder::Method::Store ? " stored" : "") +
                                       ", damage: " + damage.what + ", pieces of " +
                                       std::to_string(piece));
                }
            }
        }
    }
}

TEST(PartStream, AnErrorOfTheEntryOrItsUtf8BeatsTheParsersError) {
    // The bad byte follows 500 rows, far beyond the 64 bytes the callback below asks for.
    const std::string content = "<a>" + sheetLike(500) + "\xFF</a>";
    const struct {
        const char* what;
        std::function<void(std::string&)> damage;
        const char* expected;
    } cases[] = {
        {"invalid UTF-8 further on", [](std::string&) {}, "part.xml: invalid UTF-8 at byte offset"},
        {"corrupt data further on",
         [](std::string& z) {
             // Overwrites 8 bytes starting 40 before the end of the compressed data: with 5000
             // bytes, those at 4960 to 4967. The content still has its invalid byte, yet the
             // damage is the error expected.
             const std::size_t at =
                 findEntry(z, kName).data + get32(z, findEntry(z, kName).central + 20) - 40;
             for (std::size_t i = at; i < at + 8; ++i) z[i] = '\xFF';
         },
         "part.xml: damaged ZIP entry"},
    };
    for (const auto& c : cases) {
        std::string archive = archiveOf(content, ZipBuilder::Method::Deflate);
        c.damage(archive);
        ZipArchive zip(archive);
        auto part = PartStream::open(zip, kName);
        ASSERT_TRUE(part);
        try {
            // The callback fails before it meets the fault, so parse has to read on through the
            // rest of the entry to find the error that takes precedence.
            part->parse([&] {
                char first[64];
                part->read(first, sizeof first);
                throw FormatError("part.xml: the parser's error");
            });
            ADD_FAILURE() << c.what << ": no error";
        } catch (const FormatError& e) {
            // The parser's error is a FormatError too, so only the message shows which one came
            // out.
            EXPECT_NE(std::string(e.what()).find(c.expected), std::string::npos)
                << c.what << ": " << e.what();
        }
    }
    // Without damage further on, the parser's own error stands.
    std::string archive = archiveOf(sheetLike(500), ZipBuilder::Method::Deflate);
    ZipArchive zip(archive);
    auto part = PartStream::open(zip, kName);
    // The inner catch checks the message and rethrows, so that EXPECT_THROW can check the type.
    // The callback reads nothing, so the entry is still entirely unread when it throws.
    EXPECT_THROW(
        {
            try {
                part->parse([] { throw StateError("part.xml: the parser's error"); });
            } catch (const StateError& e) {
                EXPECT_STREQ(e.what(), "part.xml: the parser's error");
                throw;
            }
        },
        StateError);
}

}  // namespace
}  // namespace quarn
