#pragma once

#include <cstddef>

namespace quarn {

// On these machines a fresh 4 KiB page costs far more than the work done in it, so the library's
// own large buffers are advised as transparent huge pages. It is a hint about memory the library
// owns: where the system does not support it nothing changes, and nothing else of the process is
// touched.

// Advises the whole 2 MiB pages inside [data, data + size) when the range is large.
void adviseHugePages(char* data, std::size_t size);

// Has the system provide the whole pages inside [data, data + size) now, on the calling thread,
// rather than as each is first written: threads that share out the pages of a fresh buffer share
// out the clearing the system does for them. Memory is not written; where the system cannot, it
// does nothing.
void providePages(char* data, std::size_t size);

}  // namespace quarn
