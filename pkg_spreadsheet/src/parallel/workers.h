#pragma once

#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <exception>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>
#include <vector>

namespace quarn::detail {

// The threads of one call of the library: at most `capacity()` exist at once, the calling thread
// included, however the work of the call nests (sheets side by side, the pieces of one part inside
// each, normalising inside each sheet). A parallel region hands its work to the budget's threads,
// which take work of any region of the call, the inner ones first; a region inside another borrows
// them rather than starting threads of its own. Threads are started when a region first wants
// them and joined when the budget ends, so that no work goes on after a call has returned. A
// thread that cannot be started is no error: the work runs on those that did start, the calling
// thread at least.
class ThreadBudget {
  public:
    // `threads` 0 takes machineThreads().
    explicit ThreadBudget(unsigned threads);
    ~ThreadBudget();
    ThreadBudget(const ThreadBudget&) = delete;
    ThreadBudget& operator=(const ThreadBudget&) = delete;

    unsigned capacity() const { return _capacity; }

    // The budget in force on this thread: that of the call running here, or of the call whose
    // work this thread does; null outside a call.
    static ThreadBudget* current();

    // Puts a budget of `threads` in force on this thread for the scope's life, unless one is in
    // force already: a call made from the work of another call borrows from that one's budget.
    class Scope {
      public:
        explicit Scope(unsigned threads);
        ~Scope();
        Scope(const Scope&) = delete;
        Scope& operator=(const Scope&) = delete;

      private:
        bool _set = false;
        std::unique_ptr<ThreadBudget> _own;
    };

    // Work that the budget's threads may take a piece of.
    class Region {
      public:
        // Takes one piece of the work and runs it; false when there is none to take now. Does not
        // throw: a piece's error stays with the region.
        virtual bool runOne() = 0;

      protected:
        virtual ~Region() = default;

      private:
        friend class ThreadBudget;
        unsigned _runners = 0;  // threads inside runOne
    };

    // Lets the budget's threads take work of `region` until `leave`, with up to `helpers` of
    // them (beyond the calling thread) started for it.
    void enter(Region& region, unsigned helpers);
    // There is new work in a region entered.
    void wake();
    // Takes the region away; no thread of the budget is inside it on return.
    void leave(Region& region);

    // A test makes thread starts fail after `starts` more of them (negative: never), as a
    // system out of threads or processes does. Safe to call while threads start elsewhere.
    static void failThreadStartsAfterForTesting(int starts);

  private:
    void _helperMain();

    unsigned _capacity;
    std::mutex _mutex;
    std::condition_variable _wake;  // helpers wait for work
    std::condition_variable _idle;  // a region that leaves waits for its runners
    std::vector<Region*> _regions;  // in the order entered
    std::uint64_t _generation = 0;  // changes whenever there may be new work
    bool _stopping = false;
    bool _startFailed = false;
    std::vector<std::thread> _helpers;
};

// The threads one parallel piece of work of a call may use, as its caller chose them, within the
// budget in force (see ThreadBudget). With one thread every piece of work runs on the calling
// thread and no thread is started.
//
// Errors: a piece that throws ends the work; the error rethrown on the calling thread is that of
// the first failed piece in the order of the pieces (the file's order), so the message is the
// same at every thread count. Pieces after a failed one are skipped.
class Workers {
  public:
    // `threads` 0 takes machineThreads(); the count is at most the capacity of the budget in force.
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
    // A region of the budget in force on the calling thread (or of a budget of its own, for work
    // outside a call), entered for the life of this object.
    class Entered {
      public:
        Entered(const Workers& workers, ThreadBudget::Region& region, unsigned helpers);
        ~Entered();
        Entered(const Entered&) = delete;
        Entered& operator=(const Entered&) = delete;
        void wake() { _budget->wake(); }

      private:
        ThreadBudget::Region& _region;
        std::unique_ptr<ThreadBudget> _own;
        ThreadBudget* _budget;
    };

    unsigned _count;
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
    // What the calling thread and the budget's threads share.
    struct Items final : ThreadBudget::Region {
        explicit Items(Work& workOfItem) : work(workOfItem) {}
        Work& work;
        std::mutex mutex;
        std::condition_variable changed;  // an item is done
        // The items made and not yet consumed, in order; a deque keeps their addresses.
        std::deque<Slot> slots;
        bool stopping = false;  // no more work is taken: the pipeline ends
        bool failed = false;    // an item failed: the items after it are skipped

        // Takes the first queued item, or null; with the lock held.
        Slot* takeQueued() {
            for (Slot& slot : slots) {
                if (slot.state == State::queued) {
                    slot.state = State::working;
                    return &slot;
                }
            }
            return nullptr;
        }
        // The item the calling thread may take, as the pipeline's loop says, or null; with the
        // lock held and the front item not done. `others`: the threads besides the calling one.
        Slot* takeForCaller(unsigned others) {
            if (slots.front().state == State::queued) {
                slots.front().state = State::working;
                return &slots.front();
            }
            unsigned working = 0;
            for (const Slot& slot : slots) working += slot.state == State::working ? 1 : 0;
            return working >= others ? takeQueued() : nullptr;
        }
        void runSlot(Slot& slot, std::unique_lock<std::mutex>& lock) {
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
        }
        bool runOne() override {
            std::unique_lock<std::mutex> lock(mutex);
            Slot* slot = stopping ? nullptr : takeQueued();
            if (slot == nullptr) return false;
            runSlot(*slot, lock);
            return true;
        }
    };
    Items items(work);
    Entered entered(*this, items, _count - 1);
    auto stop = [&] {
        const std::lock_guard<std::mutex> lock(items.mutex);
        items.stopping = true;
        items.failed = true;
    };

    std::exception_ptr produceError;
    bool ended = false;
    try {
        std::unique_lock<std::mutex> lock(items.mutex);
        for (;;) {
            // The finished item at the front, if any. One at a time, each followed by the making
            // of the next item, so that the other threads have new work while this one consumes:
            // when every finished item was consumed first, the writing of a sheet's text sent
            // eight pieces in a row while the threads that format them had nothing to do.
            bool consumed = false;
            if (!items.slots.empty() && items.slots.front().state == State::done) {
                Slot slot = std::move(items.slots.front());
                items.slots.pop_front();
                lock.unlock();
                if (slot.error) std::rethrow_exception(slot.error);
                consume(slot.item);
                lock.lock();
                consumed = true;
            }
            if (!ended && !items.failed && items.slots.size() < inFlight) {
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
                    items.slots.push_back(Slot{std::move(item), State::queued, nullptr});
                    lock.unlock();
                    entered.wake();
                    lock.lock();
                } else {
                    ended = true;
                }
                continue;
            }
            if (consumed) continue;
            if (items.slots.empty()) break;
            // Help with the work rather than wait for it, but only where the calling thread's own
            // steps lose nothing by it: with the item the next consume waits for when no thread
            // has taken it yet, or with the first one queued when every other thread is busy.
            // While other threads are free to take the queued items, the calling thread waits,
            // so that it makes and consumes the next items as soon as there is room; on four
            // threads, an item taken whenever one was queued left the others waiting for new
            // ones for a quarter of a read.
            if (Slot* slot = items.takeForCaller(_count - 1)) {
                items.runSlot(*slot, lock);
                continue;
            }
            items.changed.wait(lock);
        }
    } catch (...) {
        stop();
        throw;
    }
    stop();
    if (produceError) std::rethrow_exception(produceError);
}

}  // namespace quarn::detail
