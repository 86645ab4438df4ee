// The shapes of ZIP archives that the directory reading meets: end records in the comment, the
// ratio of what an entry inflates to, the local headers, the records that writers add, and
// directories that are not what their end record says.

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "pkg_spreadsheet.h"
#include "src/decoder/src/archive/zip_archive.h"
#include "src/decoder/src/spreadsheet_decoder.h"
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
using EntryOptions = ZipBuilder::EntryOptions;

// findEntry compares names byte for byte and throws when none matches, so this has to be the exact
// path at which XlsxPackage puts its first sheet.
const std::string kSheet = "xl/worksheets/sheet1.xml";

// "" when the workbook reads with its one sheet, else the error.
std::string readError(const std::string& bytes) {
    // Only a QuarnError becomes text; any other exception leaves the function and fails the test
    // that called it.
    try {
        auto decoder = SpreadsheetDecoder::decodeBytes(bytes);
        // A workbook that decodes without the sheet also gives a text, so it cannot pass for the
        // empty string of a good read.
        if (decoder->tables().count("S") != 1) return "no sheet S";
        return "";
    } catch (const QuarnError& e) {
        return e.what();
    }
}

std::vector<std::pair<std::string, std::string>> workbookParts(const std::string& rows) {
    XlsxPackage p;
    // The name S is the one that readError looks up.
    p.sheets.push_back({"S", rows});
    return p.parts();
}

// The text is inline in the cell, so the row refers to no shared strings part.
const std::string kRow = "<row r=\"1\"><c r=\"A1\" t=\"inlineStr\"><is><t>x</t></is></c></row>";

// Handed back before build(), so that a case can still chain zip64(), comment() or ratioAtMost()
// onto the same parts.
ZipBuilder workbookBuilder(const std::string& rows = kRow) {
    ZipBuilder b;
    for (const auto& [name, bytes] : workbookParts(rows)) b.add(name, bytes);
    return b;
}

// The last signature in the file is that of the end record only while the archive comment does not
// hold those four bytes. Use it on archives without such a comment.
std::size_t endRecord(const std::string& z) {
    return z.rfind(std::string("PK\x05\x06", 4));
}

// An archive of the workbook and 30,000 more entries, whose comment of 64 KiB is filled with
// end records made from its own by `forge` (given the copy's index). Read again for each record
// found, the directory of this shape took minutes.
std::string commentOfEndRecords(
    const std::function<void(std::string& record, const std::string& z, std::size_t i)>& forge) {
    // Built on the first call and shared by the later ones, since adding 30,000 entries for each
    // case would repeat the same work. Each call forges its records in a copy.
    static const std::string base = [] {
        ZipBuilder b = workbookBuilder();
        // 30,000 entries and the workbook's few parts stay below 65,535, so the 16-bit counts of
        // the end record can state them.
        for (int i = 0; i < 30000; ++i) {
            b.add("pad/" + std::to_string(i), "p", ZipBuilder::Method::Store);
        }
        // 0xFFFF is the longest comment that the 16-bit length field can state.
        return b.comment(std::string(0xFFFF, ' ')).build();
    }();
    std::string z = base;
    // Counted back from the end of the file: 65,535 bytes of comment, and before them the 22 bytes
    // of an end record without its comment.
    const std::size_t end = z.size() - 0xFFFF - 22;
    const std::string record = z.substr(end, 22);
    // Whole records only: 65,535 / 22 gives 2,978 copies, which fill 65,516 bytes and leave the
    // last 19 as spaces.
    for (std::size_t i = 0; (i + 1) * 22 <= 0xFFFF; ++i) {
        std::string copy = record;
        // Each copy's comment runs to the end of the file, as the real record's does.
        const std::size_t at = end + 22 + i * 22;
        // The first copy states 65,535 - 22 = 65,513 bytes and the last one 19. The length is set
        // before `forge` runs, so a case changes only the fields it is about and the copy still
        // looks like a true end record.
        put16(copy, 20, static_cast<std::uint16_t>(z.size() - at - 22));
        forge(copy, z, i);
        z.replace(at, 22, copy);
    }
    return z;
}

// Each case fills the comment with records that look plausible in another way, and the workbook
// must still read through the real record that stands before them.
TEST(ZipDirectory, EndRecordsInTheCommentAreReadOnce) {
    const struct {
        const char* what;
        std::function<void(std::string&, const std::string&, std::size_t)> forge;
    } cases[] = {
        {"copies of the end record", [](std::string&, const std::string&, std::size_t) {}},
        {"records counting one entry more",
         [](std::string& r, const std::string&, std::size_t) {
             // Offsets 8 and 10 hold the entries on this disk and in all. Both are raised, so the
             // copy agrees with itself and only the directory can show that it is wrong.
             put16(r, 8, static_cast<std::uint16_t>(get16(r, 8) + 1));
             put16(r, 10, static_cast<std::uint16_t>(get16(r, 10) + 1));
         }},
        {"records pointing into the directory, each at another record",
         [records = std::vector<std::size_t>()](std::string& r, const std::string& z,
                                                std::size_t i) mutable {
             // Every tenth directory record and the rest, counted as the whole directory.
             const std::size_t end = get32(r, 16) + get32(r, 12);
             // The list is captured by value in a mutable lambda, so it is filled at the first
             // copy and kept for the rest of the case. The directory is unchanged by then, as only
             // the comment is written to.
             if (records.empty()) {
                 // A directory record is 46 fixed bytes followed by its name, extra field and
                 // comment, whose lengths are at offsets 28, 30 and 32.
                 for (std::size_t at = get32(r, 16); at < end;
                      at += 46 + get16(z, at + 28) + get16(z, at + 30) + get16(z, at + 32)) {
                     records.push_back(at);
                 }
             }
             // The last copy has index 2,977 and so takes record 29,770, which exists because the
             // archive has more than 30,000 entries.
             const std::size_t at = records[i * 10];
             put32(r, 16, static_cast<std::uint32_t>(at));
             // The size shrinks by as much as the offset grew, so the stated directory still ends
             // where the real one does, while the count still claims all the entries.
             put32(r, 12, static_cast<std::uint32_t>(end - at));
         }},
        {"records of a directory beyond the file",
         [](std::string& r, const std::string&, std::size_t i) {
             // An offset near 2 GiB, far past the end of this archive. Adding i makes each copy
             // point at a different place, so no two records name the same directory.
             put32(r, 16, static_cast<std::uint32_t>(0x7FFF0000 + i));
         }},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(readError(commentOfEndRecords(c.forge)), "") << c.what;
    }
}

// Each case changes a single field of a good archive. The error must name the record that
// disagrees with the directory.
TEST(ZipDirectory, ADirectoryUnlikeItsEndRecordIsDamaged) {
    const std::string good = workbookBuilder().build();
    const std::string good64 = workbookBuilder().zip64().build();
    const struct {
        const char* what;
        std::string base;
        std::function<void(std::string&)> damage;
        const char* message;
    } cases[] = {
        {"one entry more counted", good,
         [](std::string& z) {
             // Only the total at offset 10 changes; the count for this disk at offset 8 keeps the
             // true number.
             put16(z, endRecord(z) + 10,
                   static_cast<std::uint16_t>(get16(z, endRecord(z) + 10) + 1));
         },
         "damaged ZIP archive: the end record at byte"},
        {"one entry fewer counted", good,
         [](std::string& z) {
             put16(z, endRecord(z) + 10,
                   static_cast<std::uint16_t>(get16(z, endRecord(z) + 10) - 1));
         },
         "damaged ZIP archive: the end record at byte"},
        {"a directory one byte shorter", good,
         [](std::string& z) { put32(z, endRecord(z) + 12, get32(z, endRecord(z) + 12) - 1); },
         "damaged ZIP archive: the end record at byte"},
        {"a directory that runs into its end record", good,
         [](std::string& z) { put32(z, endRecord(z) + 12, get32(z, endRecord(z) + 12) + 1); },
         "damaged ZIP archive: the end record at byte"},
        {"a ZIP64 locator pointing nowhere", good64,
         [](std::string& z) { put32(z, endRecord(z) - 20 + 8, 3); },
         "damaged ZIP archive: the ZIP64 end record is missing"},
        {"a ZIP64 record counting one more", good64,
         [](std::string& z) {
             // The ZIP64 locator is the 20 bytes right before the end record, and its offset 8
             // holds the position of the ZIP64 end record. That field has 64 bits, but the low 32
             // are enough for an archive this small.
             const std::size_t record = get32(z, endRecord(z) - 20 + 8);
             // Offset 32 is the low half of the 64-bit total of entries.
             put32(z, record + 32, get32(z, record + 32) + 1);
         },
         "damaged ZIP archive: the ZIP64 end record at byte"},
    };
    for (const auto& c : cases) {
        std::string z = c.base;
        c.damage(z);
        // The messages go on with details such as a byte position, so only a part of each is
        // looked for.
        const std::string error = readError(z);
        EXPECT_NE(error.find(c.message), std::string::npos) << c.what << ": " << error;
    }
}

// Every variant holds the same parts as a plainly built archive, so the entry count and the bytes
// of the sheet must come out equal whichever way they were written.
TEST(ZipDirectory, WhatWritersAddIsRead) {
    const std::string rows = [] {
        std::string r;
        for (int i = 1; i <= 2000; ++i) {
            r += "<row r=\"" + std::to_string(i) + "\"><c r=\"A" + std::to_string(i) + "\"><v>" +
                 std::to_string(i * 7) + "</v></c></row>";
        }
        return r;
    }();
    std::string extra;
    ZipBuilder::put16(extra, 0x5455);  // a time stamp, as many writers add
    // The length counts the five data bytes appended next, not the four bytes of tag and length
    // before them.
    ZipBuilder::put16(extra, 5);
    extra += std::string("\x03\x01\x02\x03\x04", 5);
    const struct {
        const char* what;
        std::string bytes;
    } cases[] = {
        {"data descriptors", workbookBuilder(rows).dataDescriptors().build()},
        {"ZIP64 records", workbookBuilder(rows).zip64().build()},
        {"ZIP64 records and data descriptors",
         workbookBuilder(rows).zip64().dataDescriptors().build()},
        {"a comment", workbookBuilder(rows).comment("written by hand").build()},
        {"a comment holding an end record's signature",
         workbookBuilder(rows).comment(std::string("PK\x05\x06", 4) + "and more").build()},
        {"extra fields",
         [&] {
             ZipBuilder b;
             for (const auto& [name, bytes] : workbookParts(rows)) {
                 // The same extra field goes into the local header and the directory record, so
                 // both have to be stepped over.
                 b.add(name, bytes, ZipBuilder::Method::Deflate, EntryOptions{0, extra, extra});
             }
             return b.build();
         }()},
        {"stored parts",
         [&] {
             ZipBuilder b;
             for (const auto& [name, bytes] : workbookParts(rows)) {
                 b.add(name, bytes, ZipBuilder::Method::Store);
             }
             return b.build();
         }()},
    };
    const std::string plain = workbookBuilder(rows).build();
    // The archive that the cases are compared with, built from the same rows with the builder's
    // defaults.
    ZipArchive reference(plain);
    for (const auto& c : cases) {
        EXPECT_EQ(readError(c.bytes), "") << c.what;
        ZipArchive archive(c.bytes);
        EXPECT_EQ(archive.entryCount(), reference.entryCount()) << c.what;
        EXPECT_EQ(archive.read(kSheet), reference.read(kSheet)) << c.what;
        auto stream = archive.open(kSheet);
        // ASSERT leaves the test here, because the lines below dereference the stream.
        ASSERT_TRUE(stream) << c.what;
        std::string streamed(stream->size(), '\0');
        std::size_t got = 0, n;
        while ((n = stream->read(streamed.data() + got, streamed.size() - got + 1)) != 0) got += n;
        // Cut to the bytes really delivered, so that a stream ending early shows as a shorter text
        // and not as one padded with zeros.
        EXPECT_EQ(streamed.substr(0, got), *reference.read(kSheet)) << c.what;
    }
}

// A local header whose extra field is as long as it can be reads when the bytes are there, and
// gives an error naming the entry and what is wrong with the header when they are not.
TEST(ZipDirectory, EachOddityOfALocalHeaderIsNamed) {
    std::string wellFormed;
    ZipBuilder::put16(wellFormed, 0xCAFE);
    // The length leaves out the field's own four-byte header: 4 + 65,531 bytes make the 65,535
    // that a 16-bit length can state at most.
    ZipBuilder::put16(wellFormed, 0xFFFF - 4);
    wellFormed += std::string(0xFFFF - 4, 'e');
    // Only the sheet's local header gets the field; its directory record has none, so the two
    // headers differ in length. Filled with 0xFF, the field would claim 65,535 data bytes where
    // 65,531 are left, and the sheet is still expected to read.
    auto withLocalExtra = [](const std::string& extra) {
        ZipBuilder b;
        for (const auto& [name, bytes] : workbookParts(kRow)) {
            b.add(name, bytes, ZipBuilder::Method::Deflate,
                  EntryOptions{0, name == kSheet ? extra : "", ""});
        }
        return b.build();
    };
    const std::string good = workbookBuilder().build();
    // Passes `damage` a fresh copy of the good archive and the offset of the sheet's local header,
    // so the cases do not affect each other.
    auto damaged = [&](const std::function<void(std::string&, std::size_t local)>& damage) {
        std::string z = good;
        damage(z, findEntry(z, kSheet).local);
        return z;
    };
    // A local header states its name's length at offset 26 and its extra field's at 28, and the
    // name starts at 30. Byte 30 + 3 is therefore the w of worksheets; the line break put there
    // must appear escaped in the message.
    const struct {
        const char* what;
        std::string bytes;
        const char* message;  // "" when the workbook reads
    } cases[] = {
        {"an extra field of 65,535 bytes", withLocalExtra(wellFormed), ""},
        {"an extra field of 65,535 bytes that are no fields",
         withLocalExtra(std::string(0xFFFF, '\xFF')), ""},
        {"an extra field of 65,535 bytes that are not there",
         damaged([](std::string& z, std::size_t local) { put16(z, local + 28, 0xFFFF); }),
         "with a name of 24 bytes and an extra field of 65535 bytes runs"},
        {"a name of 65,535 bytes that are not there",
         damaged([](std::string& z, std::size_t local) { put16(z, local + 26, 0xFFFF); }),
         "and an extra field of 0 bytes runs"},
        {"no local header", damaged([](std::string& z, std::size_t local) { put32(z, local, 0); }),
         "xl/worksheets/sheet1.xml: damaged ZIP entry: no local header at byte"},
        {"another name in the local header",
         damaged([](std::string& z, std::size_t local) { z[local + 30 + 3] = '\n'; }),
         "names \"xl/\\norksheets/sheet1.xml\""},
        {"a local header past the directory", damaged([](std::string& z, std::size_t) {
             // Offset 42 of the directory record says where the local header is. Ten bytes before
             // the end of the file falls inside the 22-byte end record, and so after the
             // directory.
             put32(z, findEntry(z, kSheet).central + 42, static_cast<std::uint32_t>(z.size() - 10));
         }),
         "does not lie before the central directory"},
    };
    for (const auto& c : cases) {
        const std::string error = readError(c.bytes);
        if (*c.message == '\0') {
            EXPECT_EQ(error, "") << c.what;
        } else {
            // rfind with position 0 matches only at the very start, so the message has to begin
            // with the entry's name.
            EXPECT_EQ(error.rfind(kSheet + ": damaged ZIP entry: ", 0), 0u)
                << c.what << ": " << error;
            EXPECT_NE(error.find(c.message), std::string::npos) << c.what << ": " << error;
        }
    }
}

TEST(ZipDirectory, EntriesThatCannotBeReadNameThemselves) {
    // The sheet's bytes are stored as they are whatever the flags and method claim, so the error
    // has to come from the headers and not from failing to decode the data. Bit 0 of the flags
    // marks encryption, and bit 6, set as well in 0x0041, the strong kind.
    auto withSheet = [](std::uint16_t flags, std::uint16_t method) {
        ZipBuilder b;
        for (const auto& [name, bytes] : workbookParts(kRow)) {
            if (name == kSheet) {
                b.add(name, bytes, ZipBuilder::Method::Store, EntryOptions{flags, "", "", method});
            } else {
                b.add(name, bytes);
            }
        }
        return b.build();
    };
    std::string saturated = workbookBuilder().build();
    // All ones in the 32-bit size mean that the real size is in a ZIP64 extra field. This archive
    // was built without zip64(), so its record has no such field.
    put32(saturated, findEntry(saturated, kSheet).central + 24, 0xFFFFFFFF);
    const struct {
        const char* what;
        std::string bytes;
        const char* message;
    } cases[] = {
        {"encrypted", withSheet(0x0001, 0), "xl/worksheets/sheet1.xml: the ZIP entry is encrypted"},
        {"strongly encrypted", withSheet(0x0041, 0),
         "xl/worksheets/sheet1.xml: the ZIP entry is encrypted"},
        {"bzip2", withSheet(0, 12),
         "xl/worksheets/sheet1.xml: unsupported ZIP compression method 12 (bzip2)"},
        {"method 77", withSheet(0, 77),
         "xl/worksheets/sheet1.xml: unsupported ZIP compression method 77"},
        {"a ZIP64 size without its field", saturated,
         "xl/worksheets/sheet1.xml: damaged ZIP entry: its sizes or offset are stated in a ZIP64 "
         "extra field that is missing"},
    };
    for (const auto& c : cases) {
        const std::string error = readError(c.bytes);
        EXPECT_NE(error.find(c.message), std::string::npos) << c.what << ": " << error;
    }
    // A name from the file is shown as a message may show it.
    const std::string named =
        ZipBuilder()
            .add("sheet\n1.xml", "x", ZipBuilder::Method::Store, EntryOptions{0x0001, "", ""})
            .build();
    // Opened directly, since this archive is no workbook. It stands outside the try: opening must
    // succeed, and only reading the encrypted entry may fail.
    ZipArchive archive(named);
    try {
        archive.read("sheet\n1.xml");
        ADD_FAILURE() << "no error";
    } catch (const UnsupportedError& e) {
        // The whole text is compared here, to show that the line break in the name comes out as a
        // backslash and an n.
        EXPECT_EQ(std::string(e.what()),
                  "sheet\\n1.xml: the ZIP entry is encrypted, which is not supported");
    }
}

// 8 MiB of white space between the rows, which the worksheet reader skips, deflate about 1000
// to 1; the real workbooks measured reach 79.
TEST(ZipDirectory, AnEntryInflatesAtMostTheBoundPerCompressedByte) {
    // 8,388,608 spaces at 1000 to 1 take about 8,400 bytes, for which the bound allows some 2.5
    // million, so the entry is refused. At 250 to 1 they take about 33,600 bytes, which allow 10
    // million, and the entry reads.
    const std::string rows = kRow + std::string(8 << 20, ' ');
    std::string capped = workbookBuilder(rows).build();
    std::string lying = capped;
    const std::uint32_t stated = get32(lying, findEntry(lying, kSheet).central + 24);
    // Both headers get the same halved size, so they agree with each other and the lie shows only
    // while inflating.
    testing::setSize(lying, kSheet, stated / 2);
    const struct {
        const char* what;
        std::string bytes;
        const char* message;
    } cases[] = {
        {"deflated about 1000 to 1", workbookBuilder(rows).ratioAtMost(0).build(),
         "more than the 300 per compressed byte (and 4096 bytes) that an entry of a workbook may "
         "inflate to"},
        {"the same with ZIP64 sizes", workbookBuilder(rows).ratioAtMost(0).zip64().build(),
         "more than the 300 per compressed byte"},
        {"deflated 250 to 1", capped, ""},
        {"stating half of what it inflates to", lying,
         "xl/worksheets/sheet1.xml: damaged ZIP entry: inflates to more than the stated"},
    };
    for (const auto& c : cases) {
        const std::string error = readError(c.bytes);
        if (*c.message == '\0') {
            EXPECT_EQ(error, "") << c.what;
        } else {
            // The sheet's name must lead the message whether the ratio or the stated size was
            // exceeded.
            EXPECT_EQ(error.rfind("xl/worksheets/sheet1.xml: ", 0), 0u) << c.what << ": " << error;
            EXPECT_NE(error.find(c.message), std::string::npos) << c.what << ": " << error;
        }
    }
}

}  // namespace
}  // namespace quarn
