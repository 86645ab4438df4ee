// The one loop of a read in pieces, over a small fake format whose pieces are the words of a
// text: the pieces are joined in the order they were cut at every thread count, and a read that
// gives way to the read on one thread, from whichever step, leaves the bounds as they were.

#include "src/parallel/pieced_read.h"

#include <gtest/gtest.h>

#include <cctype>
#include <cstddef>
#include <stdexcept>
#include <string>
#include <vector>

namespace quarn::detail {
namespace {

// The step of the fake read that gives way, and how.
enum class Fails { none, beginSaysNo, readAlone, readError, joinBound, endSaysNo };

struct Outcome {
    bool read = false;
    std::vector<std::string> joined;
    std::int64_t textAfter = 0;
};

// Reads `words` in pieces of one word each on `threads` threads: each piece upper-cased on its
// worker, and counted as text when joined. The bounds already hold 5 bytes of text; they allow
// 100.
Outcome readWords(const std::vector<std::string>& words, unsigned threads, Fails fails,
                  std::size_t failAt = 0) {
    ReadBounds bounds("words.txt", 0, ReadLimits{.textBytes = 100});
    bounds.addText(5);
    Outcome outcome;
    std::size_t next = 0;
    struct Word {
        std::size_t index = 0;
        std::string text;
    };
    PieceSteps<Word> steps;
    steps.inFlight = 3;
    steps.begin = [&] { return fails != Fails::beginSaysNo; };
    steps.cut = [&](Word& word) {
        if (next == words.size()) return false;
        word.index = next;
        word.text = words[next++];
        return true;
    };
    steps.read = [&](Word& word) {
        if (word.index == failAt && fails == Fails::readAlone) readAlone();
        if (word.index == failAt && fails == Fails::readError) {
            throw FormatError("words.txt: piece " + std::to_string(word.index));
        }
        for (char& c : word.text)
            c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    };
    steps.join = [&](Word& word) {
        // Past the bound of text: the bound's own error.
        bounds.addText(fails == Fails::joinBound && word.index == failAt ? 1000 : 1);
        outcome.joined.push_back(word.text);
    };
    steps.end = [&] { return fails != Fails::endSaysNo; };
    outcome.read = readInPieces(bounds, Workers(threads), steps);
    outcome.textAfter = bounds.textBytes();
    return outcome;
}

TEST(PiecedRead, PiecesJoinInTheOrderTheyWereCut) {
    std::vector<std::string> words;
    for (int i = 0; i < 40; ++i) words.push_back("w" + std::to_string(i));
    std::vector<std::string> upper;
    for (const std::string& word : words) upper.push_back("W" + word.substr(1));
    for (const unsigned threads : {1u, 2u, 7u}) {
        SCOPED_TRACE(threads);
        const Outcome outcome = readWords(words, threads, Fails::none);
        EXPECT_TRUE(outcome.read);
        EXPECT_EQ(outcome.joined, upper);
        EXPECT_EQ(outcome.textAfter, 5 + 40);
    }
}

// Wherever the read gives way, it says so and its counts are those from before it began, so that
// the read on one thread that follows counts as if it came first.
TEST(PiecedRead, EveryWayOfGivingWayRewindsTheBounds) {
    const std::vector<std::string> words(20, "abc");
    const struct {
        const char* name;
        Fails fails;
        std::size_t at;
        std::size_t mostJoined;
    } cases[] = {
        {"begin says no", Fails::beginSaysNo, 0, 0},
        {"a piece reads alone", Fails::readAlone, 7, 7},
        {"a piece meets an error", Fails::readError, 0, 0},
        {"the join passes a bound", Fails::joinBound, 12, 12},
        {"the end says no", Fails::endSaysNo, 0, 20},
    };
    for (const auto& c : cases) {
        for (const unsigned threads : {1u, 2u, 7u}) {
            SCOPED_TRACE(std::string(c.name) + " at " + std::to_string(threads) + " threads");
            const Outcome outcome = readWords(words, threads, c.fails, c.at);
            EXPECT_FALSE(outcome.read);
            EXPECT_EQ(outcome.textAfter, 5);
            // No piece from the one that failed on is joined.
            EXPECT_LE(outcome.joined.size(), c.mostJoined);
        }
    }
}

// An error that is not the library's (here, a fault of the caller's code) is no reason to read on
// one thread: it leaves the read.
TEST(PiecedRead, OtherErrorsLeaveTheRead) {
    ReadBounds bounds("words.txt", 0);
    PieceSteps<int> steps;
    int made = 0;
    steps.cut = [&](int& item) { return (item = made++) < 4; };
    steps.read = [](int& item) {
        if (item == 2) throw std::logic_error("not the file's fault");
    };
    steps.join = [](int&) {};
    for (const unsigned threads : {1u, 2u}) {
        made = 0;
        EXPECT_THROW(readInPieces(bounds, Workers(threads), steps), std::logic_error);
    }
}

}  // namespace
}  // namespace quarn::detail
