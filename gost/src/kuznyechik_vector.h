#pragma once
// Kuznyechik computed in AVX-512 registers; only called where the processor has the instructions
// (see implementation.h). Same arguments and results as the table path of kuznyechik.h.

#include "implementation.h"
#include "kuznyechik.h"

#ifdef GOST_VECTOR_CODE

namespace gost::kuz::vector {

// LS (substitution, then the linear map) and L^-1 of one block, for the key schedule.
Block substituteLinear(const Block& x);
Block inverseLinear(const Block& x);

void encryptPlain(const PlainKey& key, const uint8_t* in, uint8_t* out);
void encrypt(const MaskedKey& key, const uint8_t* in, uint8_t* out);
void decrypt(const MaskedKey& key, const uint8_t* in, uint8_t* out);
void encryptBlocks(const MaskedKey& key, const Block* in, Block* out, size_t count);
void decryptBlocks(const MaskedKey& key, const Block* in, Block* out, size_t count);

}  // namespace gost::kuz::vector

#endif
