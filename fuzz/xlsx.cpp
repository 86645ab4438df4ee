// Whole OOXML workbooks (.xlsx, .xlsm) read from memory, every sheet made text, and read again
// by the reader that loses nothing, whose values must agree with the normal form's texts.

#include "fuzz_support.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    quarn::fuzz::readXlsxBothWays("book.xlsx", quarn::fuzz::bytesOf(data, size));
    return 0;
}
