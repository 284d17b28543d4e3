#pragma once

#include <cstddef>

// Overwrites the bytes with pseudo-random bytes from the calling thread's generator.
// Not a source of secrets: the values only have to differ from what was there.
void secureWipe(void* data, std::size_t size) noexcept;
