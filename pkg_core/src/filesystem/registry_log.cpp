#include "registry_log.h"

#include <spdlog/sinks/stdout_sinks.h>
#include <spdlog/spdlog.h>

#include <memory>

namespace quarn::detail {

namespace {

// The registry's named logger, taken from spdlog's registry so that there is one per name. It is
// looked up or made once per process (a function-local static, so threads that start together
// wait for the one that makes it); the host may have registered the name itself, even between
// our look-up and our registration, and then its logger is used.
spdlog::logger& logger() {
    static const std::shared_ptr<spdlog::logger> instance = [] {
        constexpr const char* kName = "QuarnPaths";
        try {
            if (auto existing = spdlog::get(kName)) return existing;
            // stderr, so that a command-line tool's standard output stays clean.
            return spdlog::stderr_logger_mt(kName);
        } catch (const spdlog::spdlog_ex&) {
            if (auto existing = spdlog::get(kName)) return existing;
            // Logging is not worth failing for: a logger without sinks writes nothing.
            return std::make_shared<spdlog::logger>(kName);
        }
    }();
    return *instance;
}

}  // namespace

void logRegistryDirectory(const char* key, const std::string& path) {
    logger().debug("{}: {}", key, path);
}

}  // namespace quarn::detail
