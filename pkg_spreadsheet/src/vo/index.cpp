/*
 * Empties a sheet's two lookup maps together, so neither keeps entries without the other.
 */
#include "index.h"

namespace quarn {

void Index::clear() {
    rowIndex.clear();
    columnIndex.clear();
}

}  // namespace quarn
