/*
 * Copies an element tree between parts that may use different prefixes for the main namespace,
 * calling itself for each child element.
 */
#include "engine/xlsx/fragment_xml.h"

namespace korvane::engine::xlsx::fragment {

void copyElement(pugi::xml_node into, pugi::xml_node from, const std::string& fromPrefix, const std::string& toPrefix) {
    std::string_view name = from.name();
    if (!fromPrefix.empty()) {
        // With "x:" the element "x:r" passes and "r" is skipped; with no prefix, a name holding a
        // colon is skipped.
        if (name.rfind(fromPrefix, 0) != 0) return;
    } else if (name.find(':') != std::string_view::npos) {
        return;
    }
    if (local(name) == "extLst") return;
    pugi::xml_node e = into.append_child((toPrefix + std::string(local(name))).c_str());
    for (pugi::xml_attribute a = from.first_attribute(); a; a = a.next_attribute()) {
        std::string_view an = a.name();
        // The xml prefix needs no declaration; xml:space keeps the spaces of a text run.
        if (an.find(':') == std::string_view::npos || an.rfind("xml:", 0) == 0)
            e.append_attribute(a.name()).set_value(a.value());
    }
    for (pugi::xml_node c = from.first_child(); c; c = c.next_sibling()) {
        // CDATA becomes ordinary text with the same characters; comments and processing
        // instructions are dropped.
        if (c.type() == pugi::node_element) copyElement(e, c, fromPrefix, toPrefix);
        else if (c.type() == pugi::node_pcdata || c.type() == pugi::node_cdata) e.append_child(pugi::node_pcdata).set_value(c.value());
    }
}

}  // namespace korvane::engine::xlsx::fragment
