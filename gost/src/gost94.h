#pragma once
// GOST R 34.11-94 with a GOST 28147-89 S-box set; 256-bit values as little-endian byte strings.

#include "gost89.h"

#include <cstddef>
#include <cstdint>

namespace gost::gost94 {

struct State {
    uint8_t h[32];
    uint8_t sigma[32];
    uint8_t buffer[32];
    uint64_t length;
    size_t buffered;
    g89::Expanded table;
};

void start(State& s, g89::SboxSet set);
void absorb(State& s, const uint8_t* data, size_t len);
void finish(State& s, uint8_t* out);

}  // namespace gost::gost94
