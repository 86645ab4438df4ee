#pragma once

#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "../decoder/src/xml/xml_reader.h"

namespace quarn::detail {

class ReadBounds;

// The number-format codes of an OpenDocument spreadsheet's data styles. A data style is a tree
// of elements (number:number, number:year, number:text, ...); it is written as the code a
// spreadsheet program shows for it ("#,##0.00", "yyyy-mm-dd", "[hh]:mm", "0.00%",
// "[>=0]0.00;-0.00"), so that the typed reader gives codes for .ods as for .xlsx.
class OdsDataStyles {
  public:
    // Whether the element that `r` stands on is a data style (number:number-style,
    // number:date-style, ...).
    static bool isDataStyle(std::string_view element);

    // Reads the data style that `r` stands on, up to its end, counting it against `bounds`.
    void read(xml::XmlReader& r, ReadBounds& bounds);

    // The code of the data style `name`: its conditional sections first, then its own; empty
    // for a name no data style has.
    std::string code(std::string_view name) const;

  private:
    struct Style {
        std::string own;
        // The sections that apply other styles: a condition such as ">=0", and the style.
        std::vector<std::pair<std::string, std::string>> maps;
    };
    std::unordered_map<std::string, Style> _styles;
};

}  // namespace quarn::detail
