#pragma once
// The ways the library computes its primitives, and the run-time choice between them.

#include <cstdint>
#include <string>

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

// The maker's name as this processor gives it (the vendor string of CPUID leaf 0, such as
// "AuthenticAMD"); empty where there is none to read.
std::string processorVendor();

// Whether a processor with (or without) the vector units can run `implementation`.
bool runsOn(Implementation implementation, bool vectorUnits);

// The block ciphers (Kuznyechik, Magma, GOST 28147-89) follow one choice for all their calls.
namespace cores {

bool available(Implementation implementation);
// The fastest implementation this processor offers; the library runs it unless told otherwise.
Implementation fastest();
// Makes the block cipher calls from now on use `implementation`, so that tests and benchmarks can
// reach each of them; one this processor cannot run is refused (false) and the choice kept. A key
// set under one serves the other as well.
bool choose(Implementation implementation);
// The same choice as made on a processor with (or without) the vector units.
bool choose(Implementation implementation, bool vectorUnits);
bool vectorChosen();

}  // namespace cores
}  // namespace gost
