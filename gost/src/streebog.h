#pragma once
// GOST R 34.11-2012 (Streebog) over eight little-endian 64-bit words per 512-bit value.

#include <cstddef>
#include <cstdint>

namespace gost::streebog {

struct State {
    uint8_t buffer[64];
    uint64_t h[8];
    uint64_t n[8];
    uint64_t sigma[8];
    size_t buffered;
    bool is512;
};

void start(State& s, bool is512);
void absorb(State& s, const uint8_t* data, size_t len);
// Writes 64 or 32 bytes.
void finish(State& s, uint8_t* out);

}  // namespace gost::streebog
