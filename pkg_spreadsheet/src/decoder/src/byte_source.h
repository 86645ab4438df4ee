#pragma once

#include <cstddef>

namespace quarn {

// Bytes read front to back in pieces, so that a large part need never be held whole.
class ByteSource {
  public:
    virtual ~ByteSource() = default;
    // Writes up to `size` (> 0) bytes to `out` and returns how many; 0 only at the end. Throws
    // for damaged data; once it has thrown, it throws the same again.
    virtual std::size_t read(char* out, std::size_t size) = 0;
};

}  // namespace quarn
