#pragma once

// A calendar or clock text put together on the stack and made a string once: the decoders write
// millions of dates and times, and a string grown by appends would cost an allocation or more
// each. The longest is an expanded year of twenty digits with its date, time and zone, well
// inside the buffer.

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace quarn {

class ShortText {
  public:
    void push(char c) { _buf[_size++] = c; }
    // Appends `value` in at least `width` digits, zeros first.
    void padded(std::uint64_t value, int width) {
        char digits[24];
        int n = 0;
        do {
            digits[n++] = static_cast<char>('0' + value % 10);
            value /= 10;
        } while (value != 0);
        for (int i = n; i < width; ++i) _buf[_size++] = '0';
        while (n > 0) _buf[_size++] = digits[--n];
    }
    std::string str() const { return std::string(_buf, _size); }
    std::string_view view() const { return std::string_view(_buf, _size); }

  private:
    char _buf[64];
    std::size_t _size = 0;
};

}  // namespace quarn
