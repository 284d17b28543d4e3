#pragma once

#include <string>

namespace Corvane {

// The subject of a certificate or request the token code makes.
struct DistinguishedName {
    std::string country;
    std::string stateOrProvince;
    std::string locality;
    std::string organization;
    std::string commonName;
    std::string streetAddress;
};

}  // namespace Corvane
