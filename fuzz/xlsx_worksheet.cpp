// The input as a worksheet (xl/worksheets/sheet1.xml) of a fixed, valid OOXML package, which is
// then read whole: mutated compressed bytes rarely reach the XML, so the part is placed there
// uncompressed. The XML reader's scan of the common tokens must read it as its general reading
// does.

#include "fuzz_support.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string package =
        quarn::fuzz::xlsxPackageWith("xl/worksheets/sheet1.xml", quarn::fuzz::bytesOf(data, size));
    quarn::fuzz::readXlsxBothWays("book.xlsx", package);
    quarn::fuzz::compareGeneralReading("book.xlsx", package);
    return 0;
}
