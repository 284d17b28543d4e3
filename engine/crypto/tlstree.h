// TLSTREE level masks of the engine's ciphers and MACs.
#pragma once

#include "crypto/crypt.h"

// RFC 9189 TLSTREE masks: Magma for cipher id 32, Kuznyechik otherwise.
const crypt_tlstree_masks *kv_eng_tlstree_masks(unsigned cipher_id);
