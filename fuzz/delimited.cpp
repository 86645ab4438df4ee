// Whole delimited files read from memory, once as .csv (separator found by trial) and once as
// .tsv, every sheet made text.

#include "fuzz_support.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string bytes = quarn::fuzz::bytesOf(data, size);
    quarn::fuzz::readEverySheet("list.csv", bytes);
    quarn::fuzz::readEverySheet("list.tsv", bytes);
    return 0;
}
