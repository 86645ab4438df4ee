#pragma once

#include "src/constants/quarn_regexes.h"
#include "src/errors/quarn_error.h"
#include "src/extensions/file_extension.h"
#include "src/extensions/string_extension.h"
#include "src/filesystem/file_ref.h"
#include "src/filesystem/quarn_paths.h"
#include "src/filesystem/read_file.h"
#include "src/filesystem/temporary_files.h"
#include "src/memory/huge_pages.h"
#include "src/portable/real_from_chars.h"
#include "src/process/heap_tuning.h"
#include "src/text/text_utils.h"
