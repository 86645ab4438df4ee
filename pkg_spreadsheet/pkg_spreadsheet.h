#pragma once

#include "pkg_core.h"
#include "src/decoder/spreadsheet_decoder.h"
#include "src/delimited/delimited_reader.h"
#include "src/delimited/delimited_text.h"
#include "src/read_limits.h"
#include "src/reader/value.h"
#include "src/reader/workbook_reader.h"
#include "src/sheet.h"
#include "src/spreadsheet.h"
#include "src/util/csv.h"
#include "src/vo/index.h"
#include "src/vo/style.h"
