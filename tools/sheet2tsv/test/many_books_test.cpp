#include <gtest/gtest.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "ordered_output.h"
#include "output_folder.h"
#include "progress_line.h"

namespace {

using quarn::sheet2tsv::ProgressCounts;

TEST(ProgressLine, SaysWhatIsDoneTheRateAndTheTimeLeft) {
    const struct {
        ProgressCounts counts;
        double seconds;
        std::size_t width;
        std::string line;
    } cases[] = {
        {{0, 1000, 0, 30'000'000}, 1.0, 200, "0 of 1000 workbooks, 0.0 of 30.0 MB, 0.0 MB/s"},
        {{412, 1000, 12'300'000, 30'000'000},
         2.0,
         200,
         "412 of 1000 workbooks, 12.3 of 30.0 MB, 6.2 MB/s, 0:03 left"},
        {{1, 4, 25'000'000, 100'000'000},
         1500.0,
         200,
         "1 of 4 workbooks, 25.0 of 100.0 MB, 0.0 MB/s, 1:15:00 left"},
        // Files that state no size (pipes) count by workbooks.
        {{1, 2, 0, 0}, 10.0, 200, "1 of 2 workbooks, 0.0 MB/s, 0:10 left"},
        {{0, 1, 0, 5'000'000}, 3.0, 200, "0 of 1 workbook, 0.0 of 5.0 MB, 0.0 MB/s"},
        // A file that grew while it was read leaves no time.
        {{1, 1, 6'000'000, 5'000'000},
         3.0,
         200,
         "1 of 1 workbook, 6.0 of 5.0 MB, 2.0 MB/s, 0:00 left"},
        // Cut to the terminal's width, so that "\r" still returns to its start.
        {{412, 1000, 12'300'000, 30'000'000}, 2.0, 20, "412 of 1000 workbook"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(quarn::sheet2tsv::progressLine(c.counts, c.seconds, c.width), c.line);
    }
}

TEST(OutputFolder, NamesTheTargetOfAWorkbookInTheFolder) {
    using quarn::sheet2tsv::targetInFolder;
    EXPECT_EQ(targetInFolder("out", "in/a.xlsx"), "out/a.xlsx");
    EXPECT_EQ(targetInFolder("out//", "a.csv"), "out/a.csv");
    EXPECT_EQ(targetInFolder("/", "/data/b.ods"), "/b.ods");
}

// Starts that another starts with, or equal ones, may share a file name; no others can.
TEST(OutputFolder, FindsTheWorkbooksThatMayShareAFileName) {
    const struct {
        std::vector<std::string> starts;
        std::vector<bool> shared;
    } cases[] = {
        {{"o/a_", "o/b_", "o/c_"}, {false, false, false}},
        {{"o/a_", "o/b_", "o/a_"}, {true, false, true}},
        {{"o/a_b_", "o/ab_", "o/a_"}, {true, false, true}},
        {{"o/a_", "o/a_b_", "o/a_b_c_", "o/a_c_", "o/b_"}, {true, true, true, true, false}},
        {{"o/x_", "o/xa_", "o/x__"}, {true, false, true}},
        {{}, {}},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(quarn::sheet2tsv::mayShareFileNames(c.starts), c.shared)
            << ::testing::PrintToString(c.starts);
    }
}

std::string drain(int fd) {
    std::string text;
    char buffer[256];
    for (ssize_t n; (n = ::read(fd, buffer, sizeof buffer)) > 0;) text.append(buffer, n);
    return text;
}

// What a later workbook prints waits for those before it; the first prints at once.
TEST(OrderedOutput, PrintsTheWorkbooksInTheirOrder) {
    int out[2];
    int err[2];
    ASSERT_EQ(::pipe(out), 0);
    ASSERT_EQ(::pipe(err), 0);
    {
        quarn::sheet2tsv::OrderedOutput output(3, out[1], err[1]);
        output.out(2, "c1\n");
        output.err(1, "b: failed\n");
        output.out(0, "a1\n");
        output.finish(2);
        output.out(0, "a2\n");
        output.finish(0);
        output.out(1, "b1\n");
        output.finish(1);
    }
    ::close(out[1]);
    ::close(err[1]);
    EXPECT_EQ(drain(out[0]), "a1\na2\nb1\nc1\n");
    EXPECT_EQ(drain(err[0]), "b: failed\n");
    ::close(out[0]);
    ::close(err[0]);
}

}  // namespace
