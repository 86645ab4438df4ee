#pragma once

#include <ostream>

#include "pkg_core.h"

namespace quarn {

// The fixed inputs and output of the address import.
inline constexpr const char* kImportDataDirectory =
    "/Users/Shared/work_loom/tolvane/data/2022-09-22";
inline constexpr const char* kCustomerWorkbookName = "Klanten 13-09.xlsx";
inline constexpr const char* kDeliveryWorkbookName = "dorvik klant afleveradressen.xlsx";
inline constexpr const char* kImportTargetName = "velmora_adressen.tsv";

// Reads the customer and the delivery-address workbooks from `dataDirectory`, keeps the delivery
// rows whose first cell (case ignored) is a customer key, and writes the result as
// velmora_adressen_<sheet name>.tsv into the parent of `dataDirectory`. Progress goes to `out` as
// the lines "Start" and "Ready...", each flushed at once. The first failing step ends the job with
// its error; nothing is caught here.
void runImportJob(const Directory& dataDirectory, std::ostream& out);

}  // namespace quarn
