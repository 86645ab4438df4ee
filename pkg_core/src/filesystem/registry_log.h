#pragma once

#include <string>

namespace quarn::detail {

// Records a directory of the registry, `key` naming which one, with the registry's logger
// ("QuarnPaths" in spdlog's registry). The records sit below the default threshold and are
// discarded unless someone lowers it. A unit of its own, so that a program that never lowers the
// threshold may link its own build of it (the converter compiles spdlog into it) without loading
// spdlog's shared library.
void logRegistryDirectory(const char* key, const std::string& path);

}  // namespace quarn::detail
