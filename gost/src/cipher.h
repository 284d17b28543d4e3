#pragma once
// The cipher context shared by the modes, MGM, the MACs and the key wrapping code.

#include "gost/cipher.h"
#include "gost89.h"
#include "kuznyechik.h"

#include <cstddef>
#include <cstdint>

namespace gost {

enum class Family { Gost89, Magma, Kuznyechik };

enum class KeyChange { None, Meshing, Acpkm, AcpkmMaster };

enum CipherState : int { kIdle = 0, kEncrypting = 3, kDecrypting = 5, kMac = 9 };

constexpr size_t kRegisterSize = 64;

struct MgmState {
    uint64_t total;        // bytes of associated data and text
    uint64_t aadLength;
    uint8_t y[16];
    uint8_t z[16];
    uint8_t accumulator[16];
    uint8_t pending[16];   // ciphertext waiting for the multiplier
    size_t pendingLength;
};

struct MacState {
    uint8_t buffer[16];    // the last block, kept for the final step
    size_t buffered;
    bool transformed;      // IMIT: a block has been through the MAC transform
};

}  // namespace gost

struct crypt_cipher {
    crypt_ctx* ctx;
    unsigned id;
    gost::Family family;
    size_t n;                          // block size
    int state;
    unsigned mode;
    uint8_t reg[gost::kRegisterSize];  // IV, then the running value of the mode
    size_t m;                          // register length
    uint8_t gamma[16];
    size_t gammaUsed;                  // bytes of gamma already used; s means exhausted
    size_t s;                          // gamma size
    uint8_t feedback[16];              // CFB: ciphertext of the current segment
    gost::KeyChange keyChange;
    uint64_t sectionSize;
    uint64_t sectionCount;
    uint32_t keyingCounter;
    gost::MgmState mgm;
    gost::MacState mac;
    crypt_cipher* master;              // OMAC-ACPKM key generator
    union {
        struct {
            gost::g89::Expanded table;
            gost::g89::MaskedKey key;
        } g89;
        gost::kuz::MaskedKey kuz;
    } core;
};

namespace gost {

// Sets the core's key, drawing fresh masks when the keying counter is a multiple of 8.
int setKey(crypt_cipher* c, const uint8_t* key32);
void clearKey(crypt_cipher* c);
void encryptBlock(const crypt_cipher* c, const uint8_t* in, uint8_t* out);
void decryptBlock(const crypt_cipher* c, const uint8_t* in, uint8_t* out);
// count independent blocks of n bytes, several at a time; out may be in.
void encryptBlocks(const crypt_cipher* c, const uint8_t* in, uint8_t* out, size_t count);
void decryptBlocks(const crypt_cipher* c, const uint8_t* in, uint8_t* out, size_t count);
// The 16-round MAC transform of GOST 28147-89, in place on one block.
void macTransform(const crypt_cipher* c, uint8_t* block);

void installDefaults(crypt_cipher* c);
// The key changes (CryptoPro meshing or ACPKM), counted by the keying counter.
int changeKey(crypt_cipher* c, bool reencryptRegister);

// Processes data of a started encryption or decryption through the installed mode.
int runMode(crypt_cipher* c, const uint8_t* in, uint8_t* out, size_t len, bool encrypting);

// MGM pieces (mgm.cpp).
int mgmStart(crypt_cipher* c, const crypt_cipher_params& p);
int mgmProcess(crypt_cipher* c, const uint8_t* in, uint8_t* out, size_t len, bool encrypting);
void mgmTag(crypt_cipher* c, uint8_t* tag);
uint64_t mgmLimit(const crypt_cipher* c);

inline bool isGost89(unsigned id)
{
    return id >= CRYPT_ALG_GOST89_Z && id <= CRYPT_ALG_GOST89_D;
}

}  // namespace gost
