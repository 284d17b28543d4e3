#pragma once

// JSON reading shared by the configuration readers.

#include <nlohmann/json.hpp>

#include <string>
#include <vector>

namespace Corvane {

// One whole document; exceptions on, comments refused.
inline nlohmann::json parseJson(const std::string& text)
{
    return nlohmann::json::parse(text, nullptr, true, false);
}

// The records of a users description: an array's elements in order, an object's member values
// in ascending order of their names, nothing for null, and any other value as the one record
// (which then fails as soon as a member is read from it).
std::vector<const nlohmann::json*> recordElements(const nlohmann::json& document);

// Compact, non-ASCII kept as it is, invalid UTF-8 refused.
std::string dumpCompact(const nlohmann::json& document);

}  // namespace Corvane
