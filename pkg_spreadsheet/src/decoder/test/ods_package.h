#pragma once

// Test support: .ods packages built in memory from a content part.

#include <string>

#include "zip_builder.h"

namespace quarn::testing {

// A package of the mimetype entry (stored, as the format asks) and `content` as content.xml.
inline std::string odsPackage(const std::string& content) {
    return ZipBuilder()
        .add("mimetype", "application/vnd.oasis.opendocument.spreadsheet",
             ZipBuilder::Method::Store)
        .add("content.xml", content)
        .build();
}

// A content part with the given automatic styles and spreadsheet body, namespaces declared.
inline std::string odsContent(const std::string& styles, const std::string& body) {
    return R"(<?xml version="1.0" encoding="UTF-8"?>)"
           R"(<office:document-content xmlns:office="urn:oasis:names:tc:opendocument:xmlns:office:1.0")"
           R"( xmlns:style="urn:oasis:names:tc:opendocument:xmlns:style:1.0")"
           R"( xmlns:text="urn:oasis:names:tc:opendocument:xmlns:text:1.0")"
           R"( xmlns:table="urn:oasis:names:tc:opendocument:xmlns:table:1.0")"
           R"( xmlns:fo="urn:oasis:names:tc:opendocument:xmlns:xsl-fo-compatible:1.0">)"
           "<office:automatic-styles>" +
           styles + "</office:automatic-styles><office:body><office:spreadsheet>" + body +
           "</office:spreadsheet></office:body></office:document-content>";
}

}  // namespace quarn::testing
