/*
 * Finds the first matching element by stopping the shared walk at its first hit.
 */
#include "xml_tree.h"

namespace quarn::xml {

pugi::xml_node firstDescendant(const pugi::xml_node& root, const char* name) {
    pugi::xml_node found;
    forEachDescendant(root, name, [&](const pugi::xml_node& n) {
        found = n;
        return false;
    });
    return found;
}

}  // namespace quarn::xml
