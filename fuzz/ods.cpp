// Whole OpenDocument spreadsheets (.ods) read from memory, every sheet made text, and every sheet
// walked by the typed reader, which must agree with the normal form.

#include "fuzz_support.h"
#include "typed_views.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string bytes = quarn::fuzz::bytesOf(data, size);
    quarn::fuzz::readEverySheet("book.ods", bytes);
    quarn::fuzz::compareTypedViews("book.ods", bytes);
    return 0;
}
