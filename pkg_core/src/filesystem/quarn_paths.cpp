#include "quarn_paths.h"

#include <atomic>
#include <climits>
#include <cstdlib>
#include <mutex>
#include <vector>

#if defined(__APPLE__)
#include <mach-o/dyld.h>

#include <cstdint>
#elif !defined(_WIN32)
#include <unistd.h>
#endif

#include "../errors/quarn_error.h"
#include "registry_log.h"

namespace quarn {

namespace {

void logDirectory(const char* key, const Directory& d) {
    detail::logRegistryDirectory(key, d.path());
}

std::string joined(const Directory& d, const char* name) {
    return d.path() + kHostPathSeparator + name;
}

// The resolved path of the running program, or an empty text when the platform cannot say.
std::string executablePath() {
#if defined(__APPLE__)
    uint32_t size = 0;
    _NSGetExecutablePath(nullptr, &size);
    std::vector<char> raw(size + 1, '\0');
    if (_NSGetExecutablePath(raw.data(), &size) != 0) return {};
    char resolved[PATH_MAX];
    if (::realpath(raw.data(), resolved) == nullptr) return {};
    return resolved;
#elif defined(_WIN32)
    return {};
#else
    std::vector<char> buffer(256);
    for (;;) {
        const ssize_t n = ::readlink("/proc/self/exe", buffer.data(), buffer.size());
        if (n < 0) return {};
        if (static_cast<std::size_t>(n) < buffer.size()) return std::string(buffer.data(), n);
        buffer.resize(buffer.size() * 2);
    }
#endif
}

// The registry once complete, published for readers that need no lock; the mutex orders its
// creation, so that threads which ask together run the checks once and share one registry.
std::mutex gRegistryMutex;
std::unique_ptr<QuarnPaths> gRegistry;
std::atomic<QuarnPaths*> gPublished{nullptr};

}  // namespace

void WriteOnceDirectory::set(Directory d) {
    if (_value) throw StateError(std::string(_name) + " is already set");
    _value = std::move(d);
}

const Directory& WriteOnceDirectory::get() const {
    if (!_value) throw StateError(std::string(_name) + " is not set");
    return *_value;
}

QuarnPaths& QuarnPaths::instance() {
    if (QuarnPaths* ready = gPublished.load(std::memory_order_acquire)) return *ready;
    std::lock_guard<std::mutex> lock(gRegistryMutex);
    if (!gRegistry) {
        // Stored only once every step has passed; a failure leaves nothing behind, so the next
        // request starts over.
        std::unique_ptr<QuarnPaths> created(new QuarnPaths());
        gRegistry = std::move(created);
        gPublished.store(gRegistry.get(), std::memory_order_release);
    }
    return *gRegistry;
}

namespace detail {

// Declared for tests alone, in testing/quarn_paths_testing.h.
void resetQuarnPathsForTesting();

void resetQuarnPathsForTesting() {
    std::lock_guard<std::mutex> lock(gRegistryMutex);
    gPublished.store(nullptr, std::memory_order_release);
    gRegistry.reset();
}

}  // namespace detail

QuarnPaths::QuarnPaths() {
    _ensureInitialized();
}

void QuarnPaths::_ensureInitialized() {
    _initTmp();
    _initHome();
    _initDocuments();
    _initDownloads();
    _initFonts();
    _initExecutable();
}

void QuarnPaths::_initTmp() {
    const char* env = std::getenv("TMPDIR");
    _tmp.set(Directory(env != nullptr && *env != '\0' ? env : "/tmp"));
    logDirectory("tmp", _tmp.get());
}

void QuarnPaths::_initHome() {
    const char* env = std::getenv("HOME");
    if (env != nullptr && Directory(env).exists()) {
        _home.set(Directory(env));
    } else {
        _home.set(Directory("."));
    }
    logDirectory("home", _home.get());
}

void QuarnPaths::_initDocuments() {
    Directory d(joined(_home.get(), "Documents"));
    if (!d.exists()) {
        throw FileSystemError("Unhandled resolver for 'documents' folder in " + _home.get().path() +
                              ".");
    }
    _documents.set(std::move(d));
    logDirectory("documents", _documents.get());
}

void QuarnPaths::_initDownloads() {
    Directory d(joined(_home.get(), "Downloads"));
    if (!d.exists()) throw FileSystemError("Unhandled resolver for 'downloads' folder.");
    _downloads.set(std::move(d));
    logDirectory("downloads", _downloads.get());
}

void QuarnPaths::_initFonts() {
    _fonts.set(Directory(joined(_home.get(), ".fonts")));
    const Directory& fonts = _fonts.get();
    if (!fonts.exists()) {
        try {
            fonts.create();
        } catch (const FileSystemError&) {
            // Programs started together race to make it: when another one made it between the
            // test and the creation, it is there, and that is all that is asked. A file of that
            // name, a missing permission or a read-only disk still fail.
            if (!fonts.exists()) throw;
        }
    }
    logDirectory("fonts", fonts);
}

void QuarnPaths::_initExecutable() {
    const std::string program = executablePath();
    if (program.empty()) throw FileSystemError("Unhandled resolver for 'executable' folder.");
    Directory d(parentPath(program));
    if (!d.exists()) throw FileSystemError("Unhandled resolver for 'executable' folder.");
    _executable.set(std::move(d));
    logDirectory("executable", _executable.get());
}

}  // namespace quarn
