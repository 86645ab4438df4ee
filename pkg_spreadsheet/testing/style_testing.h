#pragma once

// Test support: how many distinct sets of style properties the process holds. Not installed.

#include <cstddef>

namespace quarn::detail {

std::size_t internedStyleCount();

}  // namespace quarn::detail
