#pragma once
// The ways the library computes its primitives, and the run-time choice between them.

#include <cstdint>

// Where the vector code can be built at all; whether it runs is decided at run time.
#if defined(__x86_64__) && (defined(__GNUC__) || defined(__clang__))
#define GOST_VECTOR_CODE 1
#define GOST_VECTOR_TARGET __attribute__((target("avx512f,avx512bw,avx512vl,avx512vbmi,gfni")))
#endif

namespace gost {

// Every implementation gives the same results. `portable` is plain C++ over lookup tables; `vector`
// needs AVX-512 (F, BW, VL, VBMI) and GFNI, and is taken where the processor has them.
enum class Implementation : uint8_t { portable, vector };

// Whether this processor has what the vector implementations need.
bool vectorUnitsPresent();

// The block ciphers (Kuznyechik, Magma, GOST 28147-89) follow one choice for all their calls.
namespace cores {

bool available(Implementation implementation);
// The fastest implementation this processor offers; the library runs it unless told otherwise.
Implementation fastest();
// Makes the block cipher calls from now on use `implementation` (an available one), so that tests
// and benchmarks can reach each of them. A key set under one serves the other as well.
void choose(Implementation implementation);
bool vectorChosen();

}  // namespace cores
}  // namespace gost
