#pragma once

// Test support for the typed reader: a value, a row and a sheet as short texts that a table of
// cases can hold.

#include <charconv>
#include <string>
#include <vector>

#include "../../sheet.h"
#include "../workbook_reader.h"

namespace quarn::testing {

// "-" for an empty cell; otherwise a kind and the value: "T:text", "E:#N/A", "I:42", "R:0.5",
// "B:true", "D:2022-09-13", "DT:2022-09-13T14:30:05+01:00", "TM:10:20:30", "DU:36:00:00".
inline std::string describe(const Value& v) {
    switch (v.kind) {
        case ValueKind::Empty:
            return "-";
        case ValueKind::Text:
            return "T:" + std::string(v.text);
        case ValueKind::Error:
            return "E:" + std::string(v.text);
        case ValueKind::Integer:
            return "I:" + std::to_string(v.integer);
        case ValueKind::Real: {
            char buffer[32];
            const auto end = std::to_chars(buffer, buffer + sizeof buffer, v.real).ptr;
            return "R:" + std::string(buffer, end);
        }
        case ValueKind::Boolean:
            return v.boolean ? "B:true" : "B:false";
        case ValueKind::Date:
            return "D:" + isoText(v);
        case ValueKind::DateTime:
            return "DT:" + isoText(v);
        case ValueKind::Time:
            return "TM:" + isoText(v);
        case ValueKind::Duration:
            return "DU:" + isoText(v);
    }
    return "?";
}

// The cells of a row, each described, joined by " | ".
inline std::string describe(const std::vector<OwnedValue>& row) {
    std::string out;
    for (std::size_t i = 0; i < row.size(); ++i) {
        if (i != 0) out += " | ";
        out += describe(row[i].view());
    }
    return out;
}

// A text as the normal form's cell rule makes it (trimmed, line breaks and tabs made markers).
inline std::string normalised(std::string_view text) {
    const Sheet one({{std::string(text)}});
    if (one.getRowCount() == 0 || one.getColumnCount() == 0) return "";
    return std::string(one.cell(0, 0));
}

inline std::vector<std::string> describe(const std::vector<std::vector<OwnedValue>>& rows) {
    std::vector<std::string> out;
    for (const auto& row : rows) out.push_back(describe(row));
    return out;
}

}  // namespace quarn::testing
