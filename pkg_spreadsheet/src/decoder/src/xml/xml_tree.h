#pragma once

// Walks over the document trees of the small parts (pugixml), shared by the decoders.

#include <cstring>
#include <pugixml.hpp>
#include <type_traits>

namespace quarn::xml {

// Calls f for every element named `name` below `root` (root itself excluded), in document order.
// When f returns bool, false stops the walk. Processing instructions carry names too; only
// elements match. The walk is iterative: a deep document costs no stack.
template <class F>
void forEachDescendant(const pugi::xml_node& root, const char* name, F f) {
    pugi::xml_node node = root.first_child();
    while (node) {
        if (node.type() == pugi::node_element && std::strcmp(node.name(), name) == 0) {
            if constexpr (std::is_same_v<std::invoke_result_t<F&, const pugi::xml_node&>, bool>) {
                if (!f(node)) return;
            } else {
                f(node);
            }
        }
        if (node.first_child()) {
            node = node.first_child();
            continue;
        }
        while (node != root && !node.next_sibling()) node = node.parent();
        if (node == root) return;
        node = node.next_sibling();
    }
}

// The first element named `name` below `root` in document order, or a null node.
pugi::xml_node firstDescendant(const pugi::xml_node& root, const char* name);

}  // namespace quarn::xml
