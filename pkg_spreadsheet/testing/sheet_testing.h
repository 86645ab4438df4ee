#pragma once

// Test support: the insides of a sheet that tests look at directly. Not installed.

#include <string>
#include <string_view>

#include "src/sheet.h"

namespace quarn::detail {

struct SheetTesting {
    // The cell rule on one text: line breaks and tabs become markers, then the text is trimmed.
    static std::string convertSpecialCharactersOnCell(std::string_view cell) {
        return Sheet::_doConvertSpecialCharactersOnCell(cell);
    }
};

}  // namespace quarn::detail
