#pragma once

#include <string>

namespace Corvane {

// One hardware token in one slot of a PKCS#11 module, handed out by the application object.
// Only what the application object itself needs is declared so far.
class Token {
public:
    virtual ~Token() = default;
    virtual std::string tokenId() = 0;
};

}  // namespace Corvane
