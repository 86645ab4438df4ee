#pragma once

#include "src/archive/zip_archive.h"
#include "src/models/cell_style.h"
#include "src/models/spreadsheet_table.h"
#include "src/spreadsheet_decoder.h"
