#pragma once
// GOST R 34.11-2012 (Streebog) over eight little-endian 64-bit words per 512-bit value.

#include "implementation.h"

#include <cstddef>
#include <cstdint>
#include <string_view>

namespace gost::streebog {

// The ways of computing the compression function (see implementation.h); all give the same digests.
using Implementation = gost::Implementation;

bool available(Implementation implementation);
// The fastest implementation this processor offers.
Implementation fastest();
// Makes the hashes started from now on use `implementation`, so that tests and benchmarks can reach
// each of them; the library itself always runs the fastest. One this processor cannot run is
// refused (false) and the choice kept.
bool choose(Implementation implementation);
// The same choice as made on a processor with (or without) the vector units.
bool choose(Implementation implementation, bool vectorUnits);

// The rounds of the portable implementation: in C++, or in x86-64 assembly, built for x86-64 and
// run where the processor has AVX. Both give the same digests; the library runs the ones
// fasterRoundsOn names for this processor where it can run both. The choice works as `choose`
// does, for the hashes started from then on.
enum class TableRounds : uint8_t { cxx, assembly };

bool roundsAvailable(TableRounds rounds);
// The faster of the two on a processor that runs both, by its maker (processorVendor) and whether
// it has the vector units.
TableRounds fasterRoundsOn(std::string_view vendor, bool vectorUnits);
// The rounds this processor runs best: fasterRoundsOn for it where it can run the assembly.
TableRounds fastestRounds();
bool chooseRounds(TableRounds rounds);

struct State {
    uint8_t buffer[64];
    uint64_t h[8];
    uint64_t n[8];
    uint64_t sigma[8];
    size_t buffered;
    bool is512;
    Implementation implementation;
    TableRounds rounds;
};

void start(State& s, bool is512);
void absorb(State& s, const uint8_t* data, size_t len);
// Writes 64 or 32 bytes.
void finish(State& s, uint8_t* out);

}  // namespace gost::streebog
