#include "piece_sizes.h"

#include <algorithm>
#include <atomic>
#include <deque>
#include <mutex>

namespace quarn::detail {

namespace {

const PieceSizes kProgramSizes;

// The sets tests have put in force, each kept for the life of the process, so that a thread
// that read one while a test changed them never reads freed memory. Equal sets are kept once:
// a fuzzer puts the same set in force for every input.
std::mutex gSetsMutex;
std::deque<PieceSizes> gSets;

std::atomic<const PieceSizes*> gInForce{&kProgramSizes};

}  // namespace

const PieceSizes& pieceSizes() {
    return *gInForce.load(std::memory_order_acquire);
}

ScopedPieceSizes::ScopedPieceSizes(const PieceSizes& sizes) : _before(&pieceSizes()) {
    const PieceSizes* kept = &kProgramSizes;
    if (sizes != kProgramSizes) {
        const std::lock_guard<std::mutex> lock(gSetsMutex);
        const auto it = std::find(gSets.begin(), gSets.end(), sizes);
        kept = it != gSets.end() ? &*it : &gSets.emplace_back(sizes);
    }
    gInForce.store(kept, std::memory_order_release);
}

ScopedPieceSizes::~ScopedPieceSizes() {
    gInForce.store(_before, std::memory_order_release);
}

}  // namespace quarn::detail
