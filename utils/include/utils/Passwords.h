#pragma once

#include <cstddef>
#include <string>

#include "utils/SecureString.h"

// A random password of exactly `length` characters: position i takes a character of class i mod 4
// (digit, lower-case, upper-case, special), then the whole is shuffled. Draws from the system's
// cryptographically secure source.
SecureString generatePassword(std::size_t length);

// Four groups of three decimal digits joined by "-", e.g. "042-917-300-005".
std::string generateNumericCode();
