// The input as the content part (content.xml) of an ODS package, which is then read whole:
// mutated compressed bytes rarely reach the XML, so the part is placed there uncompressed. The
// XML reader's scan of the common tokens must read it as its general reading does.

#include "fuzz_support.h"
#include "typed_views.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string package = quarn::fuzz::odsPackageWith(quarn::fuzz::bytesOf(data, size));
    quarn::fuzz::readEverySheet("book.ods", package);
    // The typed reader walks every table too, and must agree with the normal form.
    quarn::fuzz::compareTypedViews("book.ods", package);
    quarn::fuzz::compareGeneralReading("book.ods", package);
    return 0;
}
