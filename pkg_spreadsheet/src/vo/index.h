#pragma once

#include <cstdint>
#include <string>

#include <tsl/ordered_map.h>

namespace quarn {

// Insertion-ordered map; assigning to a present key keeps its place.
using OrderedIndexMap = tsl::ordered_map<std::string, std::int64_t>;

// The lookup maps of a sheet: first cell of a row -> row number, cell of the first row -> column
// number. They are emptied and refilled, never replaced.
class Index {
public:
    OrderedIndexMap rowIndex;
    OrderedIndexMap columnIndex;

    void clear();
};

}  // namespace quarn
