#include "file_extension.h"

#include "../filesystem/quarn_paths.h"
#include "string_extension.h"

namespace quarn {

std::string FileExtension::pathSeparator() {
    // The registry is created for its checks and side effects; its value is not needed here.
    QuarnPaths::instance();
    return kHostPathSeparator;
}

std::string FileExtension::getPathSeparator(const File& f) {
    const std::string& p = f.path();
    if (p.find('\\') != std::string::npos && pathSeparator() != "\\") return "\\";
    if (p.find('/') != std::string::npos && pathSeparator() != "/") return "/";
    return pathSeparator();
}

std::string FileExtension::getName(const File& f, bool withExtension) {
    const std::string separator = getPathSeparator(f);
    const std::string& p = f.path();
    const auto last = p.rfind(separator);
    std::string name = last == std::string::npos ? p : p.substr(last + separator.size());
    if (!withExtension) return StringExtension::beforeLast(name);
    return name;
}

std::string FileExtension::getExtension(const File& f) {
    const std::string name = getName(f);
    const auto dot = name.rfind('.');
    if (dot == std::string::npos) return {};
    return name.substr(dot + 1);
}

std::string FileExtension::mergeDoubledSeparators(const std::string& path,
                                                  const std::string& separator) {
    const std::string doubled = separator + separator;
    std::string out;
    out.reserve(path.size());
    std::size_t i = 0;
    while (i < path.size()) {
        if (path.compare(i, doubled.size(), doubled) == 0) {
            out += separator;
            i += doubled.size();
        } else {
            out += path[i];
            ++i;
        }
    }
    return out;
}

File FileExtension::withParent(const File& f, const Directory& parent) {
    const std::string separator = pathSeparator();
    return File(mergeDoubledSeparators(parent.path() + separator + f.path(), separator));
}

}  // namespace quarn
