#pragma once

#include <string>

namespace quarn {

// The temporary files a write has made beside its target and not yet renamed or removed. A
// process that is stopped by a signal removes them on its way out, so a conversion that is
// interrupted leaves nothing behind.
class TemporaryFiles {
  public:
    // Registers a temporary file, before it is created (a signal between the two would leave
    // it behind); returns its slot, or -1 when none is free (the file is then only removed by
    // the write itself).
    static int add(const std::string& path) noexcept;
    // Forgets the file of a slot (after it was renamed or removed).
    static void release(int slot) noexcept;
    // Removes every registered file. Safe to call from a signal handler, while other threads
    // register and release files.
    static void removeAll() noexcept;
    // Installs handlers for SIGINT, SIGTERM, SIGHUP and SIGQUIT that remove the registered files
    // and then end the process as the signal would have.
    static void removeOnSignals();
};

}  // namespace quarn
