#include "workers.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <system_error>

#if defined(__linux__)
#include <sched.h>
#endif

namespace quarn::detail {

namespace {

// The budget in force on this thread.
thread_local ThreadBudget* tCurrent = nullptr;

// Thread starts left before they fail, for tests; negative: no limit.
std::atomic<int> gStartsLeft{-1};

std::thread startThread(ThreadBudget* budget, void (ThreadBudget::*main)()) {
    int left = gStartsLeft.load();
    while (left >= 0) {
        if (left == 0) throw std::system_error(EAGAIN, std::generic_category(), "thread start");
        if (gStartsLeft.compare_exchange_weak(left, left - 1)) break;
    }
    return std::thread(main, budget);
}

}  // namespace

ThreadBudget::ThreadBudget(unsigned threads)
    : _capacity(threads == 0 ? Workers::machineThreads() : threads) {}

ThreadBudget::~ThreadBudget() {
    {
        const std::lock_guard<std::mutex> lock(_mutex);
        _stopping = true;
    }
    _wake.notify_all();
    for (std::thread& helper : _helpers) helper.join();
}

ThreadBudget* ThreadBudget::current() {
    return tCurrent;
}

void ThreadBudget::failThreadStartsAfterForTesting(int starts) {
    gStartsLeft = starts;
}

ThreadBudget::Scope::Scope(unsigned threads) {
    if (tCurrent != nullptr) return;
    _set = true;
    if (threads == 1) {
        // One budget serves every call of one thread: it never starts a thread, so nothing of it
        // changes, and a call of a sheet or a small read makes none of its own.
        static ThreadBudget serial(1);
        tCurrent = &serial;
        return;
    }
    _own = std::make_unique<ThreadBudget>(threads);
    tCurrent = _own.get();
}

ThreadBudget::Scope::~Scope() {
    if (_set) tCurrent = nullptr;
}

void ThreadBudget::enter(Region& region, unsigned helpers) {
    const std::lock_guard<std::mutex> lock(_mutex);
    _regions.push_back(&region);
    ++_generation;
    const std::size_t wanted = std::min<std::size_t>(helpers, _capacity - 1);
    while (_helpers.size() < wanted && !_startFailed) {
        try {
            _helpers.push_back(startThread(this, &ThreadBudget::_helperMain));
        } catch (const std::system_error&) {
            // Out of threads or processes: the work runs on the threads there are.
            _startFailed = true;
        }
    }
    _wake.notify_all();
}

void ThreadBudget::wake() {
    {
        const std::lock_guard<std::mutex> lock(_mutex);
        ++_generation;
    }
    _wake.notify_one();
}

void ThreadBudget::leave(Region& region) {
    std::unique_lock<std::mutex> lock(_mutex);
    _regions.erase(std::find(_regions.begin(), _regions.end(), &region));
    ++_generation;
    _idle.wait(lock, [&] { return region._runners == 0; });
}

void ThreadBudget::_helperMain() {
    tCurrent = this;
    std::unique_lock<std::mutex> lock(_mutex);
    while (!_stopping) {
        const std::uint64_t seen = _generation;
        // The regions entered last first: they are inside the others, which wait for them.
        bool ran = false;
        for (std::size_t i = _regions.size(); i-- > 0 && !ran;) {
            if (i >= _regions.size()) continue;  // regions left while this one worked
            Region& region = *_regions[i];
            ++region._runners;
            lock.unlock();
            ran = region.runOne();
            lock.lock();
            if (--region._runners == 0) _idle.notify_all();
        }
        if (!ran) _wake.wait(lock, [&] { return _stopping || _generation != seen; });
    }
}

Workers::Workers(unsigned threads) : _count(threads == 0 ? machineThreads() : threads) {
    if (const ThreadBudget* budget = ThreadBudget::current()) {
        _count = std::min(_count, budget->capacity());
    }
}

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

Workers::Entered::Entered(const Workers& workers, ThreadBudget::Region& region, unsigned helpers)
    : _region(region), _budget(ThreadBudget::current()) {
    if (_budget == nullptr) {
        // Work outside a call: a budget of its own, for this region and those inside it.
        _own = std::make_unique<ThreadBudget>(workers.count());
        _budget = _own.get();
        tCurrent = _budget;
    }
    _budget->enter(region, helpers);
}

Workers::Entered::~Entered() {
    _budget->leave(_region);
    if (_own) {
        tCurrent = nullptr;
        _own.reset();
    }
}

void Workers::forEach(std::size_t pieces, const std::function<void(std::size_t)>& piece) const {
    if (!parallel() || pieces <= 1) {
        for (std::size_t i = 0; i < pieces; ++i) piece(i);
        return;
    }
    struct Pieces final : ThreadBudget::Region {
        Pieces(std::size_t pieceCount, const std::function<void(std::size_t)>& runPiece)
            : count(pieceCount), piece(runPiece), failedBelow(pieceCount) {}
        const std::size_t count;
        const std::function<void(std::size_t)>& piece;
        std::atomic<std::size_t> next{0};
        // The first failed piece so far, and its error; pieces after it are skipped, pieces
        // before it still run, since one of them may fail too and come first.
        std::mutex mutex;
        std::condition_variable allDone;
        std::size_t finished = 0;
        std::size_t firstFailed = SIZE_MAX;
        std::exception_ptr firstError;
        std::atomic<std::size_t> failedBelow;

        bool runOne() override {
            const std::size_t i = next.fetch_add(1);
            if (i >= count) return false;
            std::exception_ptr error;
            if (i <= failedBelow.load(std::memory_order_relaxed)) {
                try {
                    piece(i);
                } catch (...) {
                    error = std::current_exception();
                }
            }
            const std::lock_guard<std::mutex> lock(mutex);
            if (error && i < firstFailed) {
                firstFailed = i;
                firstError = error;
                failedBelow.store(i, std::memory_order_relaxed);
            }
            if (++finished == count) allDone.notify_all();
            return true;
        }
    };
    Pieces each(pieces, piece);
    {
        Entered entered(*this, each,
                        static_cast<unsigned>(std::min<std::size_t>(pieces, _count)) - 1);
        while (each.runOne()) {
        }
        std::unique_lock<std::mutex> lock(each.mutex);
        each.allDone.wait(lock, [&] { return each.finished == each.count; });
    }
    if (each.firstError) std::rethrow_exception(each.firstError);
}

}  // namespace quarn::detail
