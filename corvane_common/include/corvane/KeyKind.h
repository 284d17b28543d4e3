#pragma once

namespace Corvane {

// The algorithm of a new key pair.
enum class KeyKind : int {
    gost256 = 0,  // GOST R 34.10-2012, 256-bit key
    gost512 = 1,  // GOST R 34.10-2012, 512-bit key
    rsa = 2,      // RSA, 2048-bit modulus
};

}  // namespace Corvane
