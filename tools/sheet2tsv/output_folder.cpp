#include "output_folder.h"

#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <cstddef>
#include <numeric>
#include <system_error>

#include "pkg_core.h"

namespace quarn::sheet2tsv {

std::string targetInFolder(const std::string& folder, const std::string& workbook) {
    std::string path = folder;
    while (path.size() > 1 && path.back() == '/') path.pop_back();
    if (path != "/") path += '/';
    const std::size_t slash = workbook.rfind('/');
    path += slash == std::string::npos ? workbook : workbook.substr(slash + 1);
    return path;
}

std::vector<bool> mayShareFileNames(const std::vector<std::string>& starts) {
    std::vector<std::size_t> order(starts.size());
    std::iota(order.begin(), order.end(), std::size_t{0});
    std::stable_sort(order.begin(), order.end(),
                     [&](std::size_t a, std::size_t b) { return starts[a] < starts[b]; });
    // In sorted order every text that starts with S follows S, before any that does not: a
    // stack of the starts that the current one may begin with finds every pair.
    std::vector<bool> shared(starts.size(), false);
    std::vector<std::size_t> open;
    for (const std::size_t i : order) {
        while (!open.empty() &&
               starts[i].compare(0, starts[open.back()].size(), starts[open.back()]) != 0) {
            open.pop_back();
        }
        if (!open.empty()) {
            shared[i] = true;
            // Below a marked start all are marked: each is a start of the one above it.
            for (auto j = open.rbegin(); j != open.rend() && !shared[*j]; ++j) shared[*j] = true;
        }
        open.push_back(i);
    }
    return shared;
}

void makeFolder(const std::string& folder) {
    if (::mkdir(folder.c_str(), 0777) == 0) return;
    const int error = errno;
    struct stat status {};
    if (error == EEXIST && ::stat(folder.c_str(), &status) == 0) {
        if (S_ISDIR(status.st_mode)) return;
        throw FileSystemError(folder + ": is no folder");
    }
    throw FileSystemError(folder +
                          ": cannot make the folder: " + std::generic_category().message(error));
}

}  // namespace quarn::sheet2tsv
