/*
 * Works out a file's separator, name and extension from its path text, and joins a path onto a
 * directory. The separator is chosen first; the name is what follows its last occurrence.
 * pathSeparator and the methods that call it go through QuarnPaths::instance(), so they throw when
 * the registry cannot be made; the other public methods do not ask for it.
 */
#include "file_extension.h"

#include "../filesystem/quarn_paths.h"
#include "string_extension.h"

namespace quarn {

namespace {

// The separator that a path uses on a host whose own separator is `host`.
std::string separatorOf(const std::string& p, const std::string& host) {
    // The foreign separator wins in a mixed path: with host "/", the path "a\b/c" gives "\", so
    // its last piece is "b/c".
    if (p.find('\\') != std::string::npos && host != "\\") return "\\";
    if (p.find('/') != std::string::npos && host != "/") return "/";
    return host;
}

std::string lastPiece(const std::string& p, const std::string& separator) {
    const auto last = p.rfind(separator);
    return last == std::string::npos ? p : p.substr(last + separator.size());
}

std::string afterLastDot(const std::string& name) {
    const auto dot = name.rfind('.');
    if (dot == std::string::npos) return {};
    // Neither a leading nor a trailing dot is special: ".rc" gives "rc" and "a." gives an empty
    // text.
    return name.substr(dot + 1);
}

}  // namespace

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
    std::string name = lastPiece(f.path(), getPathSeparator(f));
    if (!withExtension) return StringExtension::beforeLast(name);
    return name;
}

std::string FileExtension::getExtension(const File& f) {
    return afterLastDot(getName(f));
}

std::string FileExtension::hostPathSeparator() {
    return kHostPathSeparator;
}

std::string FileExtension::getNameOfPath(const File& f, bool withExtension) {
    std::string name = lastPiece(f.path(), separatorOf(f.path(), kHostPathSeparator));
    if (!withExtension) return StringExtension::beforeLast(name);
    return name;
}

std::string FileExtension::getExtensionOfName(const File& f) {
    return afterLastDot(lastPiece(f.path(), separatorOf(f.path(), kHostPathSeparator)));
}

std::string FileExtension::mergeDoubledSeparators(const std::string& path,
                                                  const std::string& separator) {
    const std::string doubled = separator + separator;
    std::string out;
    out.reserve(path.size());
    std::size_t i = 0;
    while (i < path.size()) {
        // Near the end, compare takes only the characters that are left, so a final single
        // separator does not match and is copied.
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
    // With "/" as separator, "/a/" and "b" make "/a//b" before the merge and "/a/b" after; an
    // empty parent gives "/b".
    return File(mergeDoubledSeparators(parent.path() + separator + f.path(), separator));
}

}  // namespace quarn
