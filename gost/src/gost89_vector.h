#pragma once
// GOST 28147-89 and Magma rounds computed in AVX-512 registers; only called where the processor has
// the instructions (see implementation.h). Same arguments and results as the table path of gost89.h.

#include "gost89.h"
#include "implementation.h"

#ifdef GOST_VECTOR_CODE

namespace gost::g89::vector {

void encryptPlain4(const Expanded& e, const uint32_t (*keys)[8], uint32_t* n1, uint32_t* n2);
void encryptWords(const Expanded& e, const MaskedKey& key, uint32_t& n1, uint32_t& n2);
void decryptWords(const Expanded& e, const MaskedKey& key, uint32_t& n1, uint32_t& n2);
void encryptBlocks(const Expanded& e, const MaskedKey& key, uint32_t* n1, uint32_t* n2, size_t count);
void decryptBlocks(const Expanded& e, const MaskedKey& key, uint32_t* n1, uint32_t* n2, size_t count);
void macWords(const Expanded& e, const MaskedKey& key, uint32_t& n1, uint32_t& n2);

}  // namespace gost::g89::vector

#endif
