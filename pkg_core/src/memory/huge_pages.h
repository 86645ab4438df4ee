#pragma once

#include <cstddef>

namespace quarn {

// On these machines a fresh 4 KiB page costs far more than the work done in it, so the large
// buffers and the heap that holds a decoded workbook are advised as transparent huge pages.
// Both are hints: where the system does not support them nothing changes.

// Advises the whole 2 MiB pages inside [data, data + size) when the range is large.
void adviseHugePages(char* data, std::size_t size);

// Once per process: lets the main heap grow in large steps and advises it as huge pages, so that
// millions of small cells land on huge pages too.
void adviseHeapHugePages();

}  // namespace quarn
