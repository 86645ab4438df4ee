#include "workers.h"

#include <algorithm>
#include <atomic>

#if defined(__linux__)
#include <sched.h>
#endif

#include "sheet_pieces.h"

namespace quarn::detail {

SheetPieceSizes& sheetPieceSizes() {
    static SheetPieceSizes sizes;
    return sizes;
}

Workers::Workers(unsigned threads) : _count(threads == 0 ? machineThreads() : threads) {}

unsigned Workers::machineThreads() {
#if defined(__linux__)
    // The processors this process may run on: a server confined to a few of the machine's cores
    // (a container, taskset) would otherwise start a thread for every core it cannot use.
    cpu_set_t allowed;
    CPU_ZERO(&allowed);
    if (sched_getaffinity(0, sizeof(allowed), &allowed) == 0) {
        const int n = CPU_COUNT(&allowed);
        if (n > 0) return static_cast<unsigned>(n);
    }
#endif
    const unsigned n = std::thread::hardware_concurrency();
    return n == 0 ? 1 : n;
}

ThreadGroup::ThreadGroup(unsigned threads, const std::function<void()>& body,
                         const std::function<void()>& stop) {
    _threads.reserve(threads);
    try {
        for (unsigned i = 0; i < threads; ++i) _threads.emplace_back(body);
    } catch (...) {
        if (stop) stop();
        join();
        throw;
    }
}

ThreadGroup::~ThreadGroup() {
    join();
}

void ThreadGroup::join() {
    for (std::thread& thread : _threads) {
        if (thread.joinable()) thread.join();
    }
}

void Workers::forEach(std::size_t pieces, const std::function<void(std::size_t)>& piece) const {
    if (!parallel() || pieces <= 1) {
        for (std::size_t i = 0; i < pieces; ++i) piece(i);
        return;
    }
    std::atomic<std::size_t> next{0};
    // The first failed piece so far, and its error; pieces after it are skipped, pieces before it
    // still run, since one of them may fail too and come first.
    std::mutex mutex;
    std::size_t firstFailed = pieces;
    std::exception_ptr firstError;
    std::atomic<std::size_t> failedBelow{pieces};
    auto body = [&] {
        for (;;) {
            const std::size_t i = next.fetch_add(1);
            if (i >= pieces) return;
            if (i > failedBelow.load(std::memory_order_relaxed)) continue;
            try {
                piece(i);
            } catch (...) {
                const std::lock_guard<std::mutex> lock(mutex);
                if (i < firstFailed) {
                    firstFailed = i;
                    firstError = std::current_exception();
                    failedBelow.store(i, std::memory_order_relaxed);
                }
            }
        }
    };
    const unsigned helpers = static_cast<unsigned>(std::min<std::size_t>(pieces, _count)) - 1;
    {
        ThreadGroup group(helpers, body);
        body();
    }
    if (firstError) std::rethrow_exception(firstError);
}

}  // namespace quarn::detail
