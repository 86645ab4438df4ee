// Whole delimited files read from memory, once as .csv (separator found by trial) and once as
// .tsv, every sheet made text; and through the typed reader, which must agree with the normal
// form, with the separator found by trial and with the one the first byte names.

#include "fuzz_support.h"
#include "typed_views.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string bytes = quarn::fuzz::bytesOf(data, size);
    quarn::fuzz::readEverySheet("list.csv", bytes);
    quarn::fuzz::readEverySheet("list.tsv", bytes);
    quarn::fuzz::compareTypedViews("list.csv", bytes);
    quarn::fuzz::compareTypedViews("list.tsv", bytes);
    if (size > 1) quarn::fuzz::compareTypedViews("list.csv", bytes.substr(1), bytes[0]);
    return 0;
}
