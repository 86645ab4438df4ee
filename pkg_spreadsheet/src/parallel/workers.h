#pragma once

#include <condition_variable>
#include <cstddef>
#include <deque>
#include <exception>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>
#include <vector>

namespace quarn::detail {

// The threads one call of the library may use, as its caller chose them. With one thread every
// piece of work runs on the calling thread and no thread is started; with more, threads are
// started for one piece of work (a pipeline or a set of pieces) and joined before it returns, so
// that no work goes on after a call has returned or thrown.
//
// Errors: a piece that throws ends the work; the error rethrown on the calling thread is that of
// the first failed piece in the order of the pieces (the file's order), so the message is the
// same at every thread count. Pieces after a failed one are skipped.
class Workers {
  public:
    // `threads` 0 takes machineThreads().
    explicit Workers(unsigned threads = 1);

    // One thread per processor this process may run on (on Linux its affinity; elsewhere the
    // machine's cores), at least 1.
    static unsigned machineThreads();

    unsigned count() const { return _count; }
    bool parallel() const { return _count > 1; }

    // The items a pipeline of pieces of about 1 MiB keeps in flight: `perThread` for each
    // thread and `extra`, at most `most`, so that the memory of a read does not grow with the
    // machine's cores without end. The pieces of one part are joined in order on the calling
    // thread; on 15 cores, more than 16 pieces in flight held more memory and gained no speed
    // (pieces of half the size may take twice as many).
    static constexpr std::size_t kMostInFlight = 16;
    std::size_t piecesInFlight(std::size_t perThread, std::size_t extra = 0,
                               std::size_t most = kMostInFlight) const {
        const std::size_t wanted = perThread * _count + extra;
        return wanted < most ? wanted : most;
    }

    // Calls piece(i) for every i in [0, pieces), on up to count() threads (the calling one
    // among them).
    void forEach(std::size_t pieces, const std::function<void(std::size_t)>& piece) const;

    // Runs a pipeline of items in order: `produce` makes the next item on the calling thread
    // (false when there is none), `work` runs on any thread, and `consume` takes the items on the
    // calling thread in the order they were made. At most `inFlight` items exist at once, which
    // bounds the memory the pipeline holds. An error in `produce`, `work` or `consume` ends the
    // pipeline with the error of the first item in order; a produce error comes after the items
    // made before it.
    template <class Item, class Produce, class Work, class Consume>
    void pipeline(std::size_t inFlight, Produce&& produce, Work&& work, Consume&& consume) const;

  private:
    unsigned _count;
};

// A set of threads that run `body` until it returns; joined by the destructor. When not every
// thread can be started, `stop` is called (it must make `body` return) and the started ones are
// joined before the error is thrown.
class ThreadGroup {
  public:
    ThreadGroup(unsigned threads, const std::function<void()>& body,
                const std::function<void()>& stop = {});
    ~ThreadGroup();
    ThreadGroup(const ThreadGroup&) = delete;
    ThreadGroup& operator=(const ThreadGroup&) = delete;
    void join();

  private:
    std::vector<std::thread> _threads;
};

template <class Item, class Produce, class Work, class Consume>
void Workers::pipeline(std::size_t inFlight, Produce&& produce, Work&& work,
                       Consume&& consume) const {
    if (!parallel()) {
        for (;;) {
            Item item;
            if (!produce(item)) return;
            work(item);
            consume(item);
        }
    }
    if (inFlight < 2) inFlight = 2;
    enum class State { queued, working, done };
    struct Slot {
        Item item;
        State state = State::queued;
        std::exception_ptr error;
    };
    std::mutex mutex;
    std::condition_variable changed;
    // The items made and not yet consumed, in order; a deque keeps their addresses.
    std::deque<Slot> slots;
    bool stopping = false;  // no more work is taken: the pipeline ends
    bool failed = false;    // an item failed: the items after it are skipped

    // Takes the first queued item, or null; with the lock held.
    auto takeQueued = [&]() -> Slot* {
        for (Slot& slot : slots) {
            if (slot.state == State::queued) {
                slot.state = State::working;
                return &slot;
            }
        }
        return nullptr;
    };
    auto runSlot = [&](Slot& slot, std::unique_lock<std::mutex>& lock) {
        const bool skip = failed;
        lock.unlock();
        std::exception_ptr error;
        if (!skip) {
            try {
                work(slot.item);
            } catch (...) {
                error = std::current_exception();
            }
        }
        lock.lock();
        slot.error = error;
        if (error) failed = true;
        slot.state = State::done;
        changed.notify_all();
    };

    auto signalStop = [&] {
        {
            const std::lock_guard<std::mutex> lock(mutex);
            stopping = true;
            failed = true;
        }
        changed.notify_all();
    };
    ThreadGroup group(
        _count - 1,
        [&] {
            std::unique_lock<std::mutex> lock(mutex);
            for (;;) {
                Slot* slot = nullptr;
                changed.wait(lock, [&] { return stopping || (slot = takeQueued()) != nullptr; });
                if (slot == nullptr) return;
                runSlot(*slot, lock);
            }
        },
        signalStop);
    auto stop = [&] {
        signalStop();
        group.join();
    };

    std::exception_ptr produceError;
    bool ended = false;
    try {
        std::unique_lock<std::mutex> lock(mutex);
        for (;;) {
            // The finished items at the front, in order.
            while (!slots.empty() && slots.front().state == State::done) {
                Slot slot = std::move(slots.front());
                slots.pop_front();
                lock.unlock();
                if (slot.error) std::rethrow_exception(slot.error);
                consume(slot.item);
                lock.lock();
            }
            if (!ended && !failed && slots.size() < inFlight) {
                lock.unlock();
                Item item;
                bool more = false;
                try {
                    more = produce(item);
                } catch (...) {
                    produceError = std::current_exception();
                }
                lock.lock();
                if (more) {
                    slots.push_back(Slot{std::move(item), State::queued, nullptr});
                    changed.notify_all();
                } else {
                    ended = true;
                }
                continue;
            }
            if (slots.empty()) break;
            // Help with the work rather than wait for it.
            if (Slot* slot = takeQueued()) {
                runSlot(*slot, lock);
                continue;
            }
            changed.wait(lock);
        }
    } catch (...) {
        stop();
        throw;
    }
    stop();
    if (produceError) std::rethrow_exception(produceError);
}

}  // namespace quarn::detail
