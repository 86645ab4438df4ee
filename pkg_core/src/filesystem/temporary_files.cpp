#include "temporary_files.h"

#include <unistd.h>

#include <atomic>
#include <csignal>
#include <cstring>

namespace quarn {

namespace {

// Fixed slots, so that a signal handler can walk them without locks or allocation.
struct Slot {
    // 0 free, 1 being written, 2 registered, 3 taken by a signal handler, which reads its path:
    // nothing writes the path again until the process ends.
    std::atomic<int> state{0};
    char path[4096]{};
};
// A write of many sheets holds a batch of temporaries at once. Initialised at compile time, so
// that the megabyte stays in untouched zero pages until a slot is used: made at run time, each of
// its pages would be faulted in at start-up, a third of a small conversion's page faults.
constexpr int kSlots = 256;
constinit Slot gSlots[kSlots];

void onSignal(int signal) {
    TemporaryFiles::removeAll();
    std::signal(signal, SIG_DFL);
    std::raise(signal);
}

}  // namespace

int TemporaryFiles::add(const std::string& path) noexcept {
    if (path.size() >= sizeof(Slot::path)) return -1;
    for (int i = 0; i < kSlots; ++i) {
        int expected = 0;
        if (!gSlots[i].state.compare_exchange_strong(expected, 1)) continue;
        std::memcpy(gSlots[i].path, path.c_str(), path.size() + 1);
        gSlots[i].state.store(2);
        return i;
    }
    return -1;
}

void TemporaryFiles::release(int slot) noexcept {
    if (slot < 0 || slot >= kSlots) return;
    // A slot that a handler has taken stays taken: it is reading the path.
    int registered = 2;
    gSlots[slot].state.compare_exchange_strong(registered, 0);
}

void TemporaryFiles::removeAll() noexcept {
    for (Slot& slot : gSlots) {
        int registered = 2;
        if (slot.state.compare_exchange_strong(registered, 3)) ::unlink(slot.path);
    }
}

void TemporaryFiles::removeOnSignals() {
    for (int signal : {SIGINT, SIGTERM, SIGHUP, SIGQUIT}) std::signal(signal, onSignal);
}

}  // namespace quarn
