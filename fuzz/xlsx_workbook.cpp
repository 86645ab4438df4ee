// The input as the workbook part (xl/workbook.xml) of a fixed, valid OOXML package, which is then
// read whole: mutated compressed bytes rarely reach the XML, so the part is placed there
// uncompressed.

#include "fuzz_support.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    quarn::fuzz::readXlsxBothWays(
        "book.xlsx",
        quarn::fuzz::xlsxPackageWith("xl/workbook.xml", quarn::fuzz::bytesOf(data, size)));
    return 0;
}
