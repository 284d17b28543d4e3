#include "ConfigJson.h"

namespace Corvane {

std::vector<const nlohmann::json*> recordElements(const nlohmann::json& document)
{
    std::vector<const nlohmann::json*> elements;
    if (document.is_null())
        return elements;
    if (!document.is_structured()) {
        elements.push_back(&document);
        return elements;
    }
    // Object members iterate in ascending name order: the default json keeps them in a std::map.
    for (const auto& element : document)
        elements.push_back(&element);
    return elements;
}

std::string dumpCompact(const nlohmann::json& document)
{
    return document.dump(-1, ' ', false, nlohmann::json::error_handler_t::strict);
}

}  // namespace Corvane
