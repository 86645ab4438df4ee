#pragma once

// What the units of the .ods decoder share: the part they read, and the shape of its errors.

#include <cstddef>
#include <cstring>
#include <string>
#include <string_view>

#include "../xml/xml_reader.h"
#include "pkg_core.h"

namespace quarn::ods {

inline const std::string kPart = "content.xml";

using Reader = xml::XmlReader;
using Token = xml::XmlReader::Token;

using xml::is;

// An error message naming the part and, in a streamed pass, the line.
inline std::string located(const Reader* reader, const std::string& message) {
    std::string where;
    if (reader != nullptr) where = " (line " + std::to_string(reader->line()) + ")";
    return kPart + ": " + message + where;
}

// Raises an error of type E naming the part and, in a streamed pass, the line.
template <class E>
[[noreturn]] void raise(const Reader* reader, const std::string& message) {
    throw E(located(reader, message));
}

[[noreturn]] inline void raiseMissing(const Reader* reader, std::string_view element,
                                      std::string_view attribute) {
    raise<StateError>(reader, "<" + text::forMessage(element) + "> has no attribute \"" +
                                  std::string(attribute) + "\"");
}

// A value from the file in quotes, as a message shows it: on one line and short.
inline std::string quoted(std::string_view s) {
    return "\"" + text::forMessage(s) + "\"";
}

}  // namespace quarn::ods
