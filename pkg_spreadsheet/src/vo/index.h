#pragma once

#include <tsl/ordered_map.h>

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <utility>
#include <vector>

namespace quarn {

// Insertion-ordered map; assigning to a present key keeps its place. Its entries are kept in a
// vector: every sheet has two of these maps, and an empty one then takes no memory (a deque
// takes a block even when empty).
using OrderedIndexMap =
    tsl::ordered_map<std::string, std::int64_t, std::hash<std::string>, std::equal_to<std::string>,
                     std::allocator<std::pair<std::string, std::int64_t>>,
                     std::vector<std::pair<std::string, std::int64_t>>>;

// The lookup maps of a sheet: first cell of a row -> row number, cell of the first row -> column
// number.
class Index {
  public:
    OrderedIndexMap rowIndex;
    OrderedIndexMap columnIndex;

    void clear();
};

}  // namespace quarn
