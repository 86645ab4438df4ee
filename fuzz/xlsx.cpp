// Whole OOXML workbooks (.xlsx, .xlsm) read from memory, every sheet made text.

#include "fuzz_support.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    quarn::fuzz::readEverySheet("book.xlsx", quarn::fuzz::bytesOf(data, size));
    return 0;
}
