/*
 * Runs the complete import job on workbook files in a temporary folder and checks the printed
 * lines, the written text and the names left in the output folder. The base fixture creates the
 * folders, copies test workbooks in under the names the job looks for, and records what it prints
 * even when it throws. Two parameterised suites build on it, one for the filter's results and one
 * for failures. Inputs must be placed before the job is run. The remaining tests cover reruns, an
 * output that already exists, and missing directories.
 */
#include "import_job.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <set>
#include <sstream>
#include <string>

#include "pkg_core.h"
#include "testing/quarn_paths_testing.h"
#include "testing/temp_home.h"

namespace quarn {
namespace {

namespace fs = std::filesystem;
using quarn::testing::TempDir;

// The build passes the folder of the test workbooks in as a macro.
const fs::path kFixtures = QUARN_TEST_DATA_DIR;

// A file that cannot be opened yields an empty string instead of an error, so a missing output
// shows up as a failed text comparison.
std::string readFile(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

// Replaces whatever the file held. The temporary stream closes at the end of the statement, so the
// text is on disk before the job starts.
void writeFile(const fs::path& path, const std::string& text) {
    std::ofstream(path, std::ios::binary) << text;
}

// A data directory ".../data/2022-09-22" in a fresh temporary folder; the job writes into
// ".../data".
class ImportJobTest : public ::testing::Test {
  public:
    // Creates outDir on the way, as the parent of dataDir.
    void SetUp() override { fs::create_directories(dataDir); }

    // copy_file throws when the target exists, so each input can be placed only once per test.
    void placeCustomers(const std::string& fixture) {
        fs::copy_file(kFixtures / fixture, dataDir / kCustomerWorkbookName);
    }
    void placeDeliveries(const std::string& fixture) {
        fs::copy_file(kFixtures / fixture, dataDir / kDeliveryWorkbookName);
    }

    // Runs the job and returns what it printed; an error passes to the caller, the printed lines
    // stay in `log`.
    std::string run() {
        std::ostringstream out;
        try {
            runImportJob(Directory(dataDir.string()), out);
        } catch (...) {
            // Saved before the rethrow because `out` dies with this call; the failure tests read
            // the log after catching the error.
            log = out.str();
            throw;
        }
        log = out.str();
        return log;
    }

    // Follows the job's naming: velmora_adressen.tsv and the sheet "Adressen" give
    // velmora_adressen_Adressen.tsv.
    fs::path output(const std::string& sheetName = "Adressen") const {
        return outDir / ("velmora_adressen_" + sheetName + ".tsv");
    }

    // The names in the output directory other than the data directory itself.
    std::set<std::string> outputNames() const {
        std::set<std::string> names;
        for (const auto& entry : fs::directory_iterator(outDir)) {
            // The iterator yields outDir joined with each name, spelled just as dataDir is, so
            // comparing the paths is enough to leave the data directory out.
            if (entry.path() != dataDir) names.insert(entry.path().filename().string());
        }
        return names;
    }

    // The order of these members matters: each path is initialised from the member above it. The
    // temporary folder is unique to the test object, so tests share no files.
    TempDir root{"quarn-import"};
    fs::path outDir = root.path() / "data";
    fs::path dataDir = outDir / "2022-09-22";
    std::string log;
};

// One run of the filter: two fixture file names and the complete text expected in the output, with
// tabs between cells and a newline after each row.
struct FilterCase {
    const char* name;
    const char* customers;
    const char* deliveries;
    const char* expected;
};
// GoogleTest finds this by the argument's namespace and prints the case's name in place of the
// struct's raw bytes.
void PrintTo(const FilterCase& c, std::ostream* os) {
    *os << c.name;
}

class ImportJobFilterTest : public ImportJobTest,
                            public ::testing::WithParamInterface<FilterCase> {};

TEST_P(ImportJobFilterTest, WritesTheMatchingDeliveryRowsOfTheFirstSheet) {
    placeCustomers(GetParam().customers);
    placeDeliveries(GetParam().deliveries);

    EXPECT_EQ(run(), "Start\nReady...\n");
    // The whole text is compared, so the header, the row order and the final newline count as
    // well.
    EXPECT_EQ(readFile(output()), GetParam().expected);
    // Only the first delivery sheet is written, and the target name itself is never used.
    EXPECT_EQ(outputNames(), std::set<std::string>{"velmora_adressen_Adressen.tsv"});
}

// Case names become part of the test names, so they must be unique and free of spaces. The two
// empty-key cases share one delivery file: with an empty customer key the row "\tMain 0" stays,
// without it the row goes. A customer workbook without sheets gives no keys, which leaves the
// header alone.
INSTANTIATE_TEST_SUITE_P(
    Cases, ImportJobFilterTest,
    ::testing::Values(
        FilterCase{"WholeRun", "customers_basic.xlsx", "deliveries_basic.xlsx",
                   "Customer\tStreet\nAB12\tMain 1\n"},
        // Case is ignored on both sides with full Unicode mappings (ß upper-cases to SS), cells are
        // trimmed, numbers match by their text, a key only in the customer header does not count,
        // and the delivery header stays though it matches nothing.
        FilterCase{"CaseAndTextRules", "customers_cases.xlsx", "deliveries_cases.xlsx",
                   "Klant\tStreet\n"
                   "ab12\tMain 1\n"
                   "AB12\tMain 2\n"
                   "CD34\tMain 4\n"
                   "straße\tMain 5\n"
                   "É1\tMain 6\n"
                   "1001\tMain 8\n"},
        FilterCase{"EmptyKeyKeepsRowsWithEmptyFirstCell", "customers_empty_key.xlsx",
                   "deliveries_empty_key.xlsx", "Customer\tStreet\n\tMain 0\nab12\tMain 1\n"},
        FilterCase{"NoEmptyKeyRemovesRowsWithEmptyFirstCell", "customers_basic.xlsx",
                   "deliveries_empty_key.xlsx", "Customer\tStreet\nab12\tMain 1\n"},
        FilterCase{"ColumnsOfRemovedRowsVanish", "customers_basic.xlsx", "deliveries_trailing.xlsx",
                   "Customer\tStreet\nAB12\tMain 1\n"},
        FilterCase{"SecondSheetsTakeNoPart", "customers_two_sheets.xlsx",
                   "deliveries_two_sheets.xlsx", "Customer\tStreet\nAB12\tMain 1\n"},
        FilterCase{"CustomerWorkbookWithoutSheetsKeepsOnlyTheHeader", "no_sheets.xlsx",
                   "deliveries_basic.xlsx", "Customer\tStreet\n"}),
    [](const auto& testCase) { return std::string(testCase.param.name); });

TEST_F(ImportJobTest, ReplacesAnEarlierOutputAndLeavesTheTargetNameAlone) {
    placeCustomers("customers_basic.xlsx");
    placeDeliveries("deliveries_basic.xlsx");
    // 10,001 bytes against the 28 of the new result: writing over the old file without cutting it
    // short would leave a tail of x's.
    writeFile(output(), std::string(10000, 'x') + "\n");
    writeFile(outDir / kImportTargetName, "not\tread\n");

    run();

    EXPECT_EQ(readFile(output()), "Customer\tStreet\nAB12\tMain 1\n");
    EXPECT_EQ(readFile(outDir / kImportTargetName), "not\tread\n");
}

TEST_F(ImportJobTest, TwoRunsWriteTheSameFile) {
    placeCustomers("customers_cases.xlsx");
    placeDeliveries("deliveries_cases.xlsx");

    EXPECT_EQ(run(), "Start\nReady...\n");
    const std::string first = readFile(output());
    EXPECT_EQ(run(), "Start\nReady...\n");
    EXPECT_EQ(readFile(output()), first);
    // Two missing files would both read as empty and compare equal; this rules that out.
    EXPECT_FALSE(first.empty());
}

struct FailureCase {
    const char* name;
    // Gets the running fixture from a lambda outside the class, which is why the fixture's members
    // are public.
    std::function<void(ImportJobTest&)> setUp;
    const char* messagePart;  // a piece of the error's message
};
void PrintTo(const FailureCase& c, std::ostream* os) {
    *os << c.name;
}

class ImportJobFailureTest : public ImportJobTest,
                             public ::testing::WithParamInterface<FailureCase> {
  protected:
    // Runs the job, which must fail after printing "Start" alone.
    void runAndExpectFailure() {
        try {
            run();
            // Only records the failure; the check of the log below still runs.
            ADD_FAILURE() << "the job did not fail";
        } catch (const std::exception& e) {
            // An error of a type outside std::exception is not caught here and fails the test by
            // itself.
            EXPECT_NE(std::string(e.what()), "");
            EXPECT_NE(std::string(e.what()).find(GetParam().messagePart), std::string::npos)
                << e.what();
        }
        EXPECT_EQ(log, "Start\n");
    }
};

TEST_P(ImportJobFailureTest, StopsBeforeReadyAndLeavesAnEarlierOutputWhole) {
    // The inputs are placed once and serve both runs: the first with an empty output folder, the
    // second with an earlier result in it.
    GetParam().setUp(*this);

    runAndExpectFailure();
    // Nothing may be left behind, neither a partial output nor a temporary file.
    EXPECT_EQ(outputNames(), std::set<std::string>{});

    const std::string earlier = "Customer\tStreet\nearlier\trun\n";
    writeFile(output(), earlier);
    runAndExpectFailure();
    EXPECT_EQ(readFile(output()), earlier);
    EXPECT_EQ(outputNames(), std::set<std::string>{"velmora_adressen_Adressen.tsv"});
}

INSTANTIATE_TEST_SUITE_P(
    Cases, ImportJobFailureTest,
    ::testing::Values(FailureCase{"MissingCustomerWorkbook",
                                  [](ImportJobTest& fixture) {
                                      fixture.placeDeliveries("deliveries_basic.xlsx");
                                  },
                                  kCustomerWorkbookName},
                      FailureCase{"MissingDeliveryWorkbook",
                                  [](ImportJobTest& fixture) {
                                      // The customer workbook is read first, so it has to be there
                                      // for the job to get as far as the missing delivery file.
                                      fixture.placeCustomers("customers_basic.xlsx");
                                  },
                                  kDeliveryWorkbookName},
                      FailureCase{"CustomerFileIsNoWorkbook",
                                  [](ImportJobTest& fixture) {
                                      // Plain text under a workbook's name: the file is found, but
                                      // its content is refused. The expected message has the form
                                      // readWorkbook builds, the path, a colon and the reader's
                                      // own text.
                                      writeFile(fixture.dataDir / kCustomerWorkbookName,
                                                "Nr\tName\nab12\tfirst\n");
                                      fixture.placeDeliveries("deliveries_basic.xlsx");
                                  },
                                  "Klanten 13-09.xlsx: Spreadsheet format unsupported"},
                      FailureCase{"DeliveryWorkbookWithoutSheets",
                                  [](ImportJobTest& fixture) {
                                      // Both workbooks can be read here; the job ends at its check
                                      // for an empty list of sheets, just before writing.
                                      fixture.placeCustomers("customers_basic.xlsx");
                                      fixture.placeDeliveries("no_sheets.xlsx");
                                  },
                                  "holds no sheet"}),
    [](const auto& testCase) { return std::string(testCase.param.name); });

TEST_F(ImportJobTest, MissingDataDirectoryFailsBeforeReady) {
    // fs::remove deletes a directory only when it is empty, as it is here with no input placed.
    // outDir remains, so its names can still be listed.
    fs::remove(dataDir);
    EXPECT_THROW(run(), std::exception);
    EXPECT_EQ(log, "Start\n");
    EXPECT_EQ(outputNames(), std::set<std::string>{});
}

// The directory registry needs "Documents" and "Downloads" in the home directory; without them the
// job fails before it reads anything.
TEST_F(ImportJobTest, HomeWithoutDocumentsFailsBeforeReading) {
    // Both inputs are in place, so the home directory is the only thing that can make the job
    // fail.
    placeCustomers("customers_basic.xlsx");
    placeDeliveries("deliveries_basic.xlsx");
    TempDir bareHome("quarn-bare-home");
    // Copied into a string because setenv may invalidate the pointer getenv returned.
    const std::string goodHome = std::getenv("HOME");
    setenv("HOME", bareHome.str().c_str(), 1);
    detail::resetQuarnPathsForTesting();

    // These checks are EXPECT, not ASSERT: after a failed ASSERT the test would return and leave
    // later tests with the bare home.
    EXPECT_THROW(run(), std::exception);
    EXPECT_EQ(log, "Start\n");
    EXPECT_EQ(outputNames(), std::set<std::string>{});

    setenv("HOME", goodHome.c_str(), 1);
    detail::resetQuarnPathsForTesting();
    // The same inputs now import, which shows that the home directory alone caused the failure.
    EXPECT_EQ(run(), "Start\nReady...\n");
}

}  // namespace
}  // namespace quarn
