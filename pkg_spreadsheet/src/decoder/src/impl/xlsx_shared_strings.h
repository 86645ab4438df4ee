#pragma once

// What the shared strings and the cells of a worksheet share: the texts of runs and cells, whose
// characters that XML cannot hold are escaped.

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "../archive/part_stream.h"
#include "../xml/xml_reader.h"
#include "xlsx_decoder.h"

namespace quarn::xlsx {

// A cell's text with its escapes decoded. An escaped carriage return stays: it is part of the
// cell's text, unlike a line end of the XML.
inline std::string cellText(std::string_view raw) {
    if (raw.find("_x") == std::string_view::npos) return std::string(raw);
    return XlsxDecoder::decodeEscapes(raw);
}

}  // namespace quarn::xlsx

namespace quarn {

// The shared strings part, open and read as far as the cells read so far needed its strings.
class XlsxDecoder::LaterStrings {
  public:
    LaterStrings(XlsxDecoder& book, std::unique_ptr<PartStream> source, std::string part);
    ~LaterStrings();
    LaterStrings(const LaterStrings&) = delete;
    LaterStrings& operator=(const LaterStrings&) = delete;

    // Reads the strings up to `index`, or to the end when there are fewer; whether it exists.
    bool readUpTo(std::uint64_t index);

  private:
    XlsxDecoder& _book;
    std::unique_ptr<PartStream> _source;
    std::string _part;
    std::unique_ptr<xml::XmlReader> _reader;
    bool _ended = false;
};

}  // namespace quarn
