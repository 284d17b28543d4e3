// The generator's CTR_DRBG construction checked against OpenSSL's CTR_DRBG: the same core run over
// AES-256 with the same entropy, nonce and personalization must give the same bytes.

#include "CryptTest.h"
#include "context.h"
#include "drbg.h"

#include <gtest/gtest.h>
#include <openssl/core_names.h>
#include <openssl/evp.h>
#include <openssl/params.h>

#include <cstring>

using namespace CryptTest;

namespace {

// Checks the generator's core on two levels. The first test drives gost::DrbgCore through the kAes
// callbacks and compares each output with an OpensslDrbg fed the same inputs. The other tests call
// crypt_rand_generate on a Context and read the core inside it, to check its counter, its key, its
// block layout and the point where it reseeds. Both generators carry state from one request to the
// next, so the two sides must be asked for the same lengths in the same order.
struct AesState {
    EVP_CIPHER_CTX* ctx;
};

// ECB on a single block is the bare AES permutation, which is what the core needs from a cipher.
// Each call initialises the same context again, so the core can change keys as often as its update
// requires.
void aesSetKey(void* state, const uint8_t* key)
{
    auto* s = static_cast<AesState*>(state);
    EVP_EncryptInit_ex(s->ctx, EVP_aes_256_ecb(), nullptr, key, nullptr);
    EVP_CIPHER_CTX_set_padding(s->ctx, 0);
}

void aesEncrypt(const void* state, const uint8_t* in, uint8_t* out)
{
    // The const covers the pointer inside AesState, not the EVP context behind it, so the update
    // call is still allowed.
    auto* s = static_cast<const AesState*>(state);
    int len = 0;
    EVP_EncryptUpdate(s->ctx, out, &len, in, 16);
}

const gost::DrbgCipher kAes = {aesSetKey, aesEncrypt};

// OpenSSL's CTR_DRBG (AES-256, derivation function) on a TEST-RAND parent with fixed inputs.
struct OpensslDrbg {
    EVP_RAND_CTX* parent = nullptr;
    EVP_RAND_CTX* drbg = nullptr;

    OpensslDrbg(const Bytes& entropy, const Bytes& nonce, const Bytes& personalization)
    {
        // The parent has to be instantiated with its fixed entropy and nonce before the CTR-DRBG
        // below draws its seed from it.
        EVP_RAND* testRand = EVP_RAND_fetch(nullptr, "TEST-RAND", nullptr);
        parent = EVP_RAND_CTX_new(testRand, nullptr);
        EVP_RAND_free(testRand);
        unsigned strength = 256;
        OSSL_PARAM p[] = {
            OSSL_PARAM_construct_uint(OSSL_RAND_PARAM_STRENGTH, &strength),
            OSSL_PARAM_construct_octet_string(OSSL_RAND_PARAM_TEST_ENTROPY, const_cast<uint8_t*>(entropy.data()),
                                              entropy.size()),
            OSSL_PARAM_construct_octet_string(OSSL_RAND_PARAM_TEST_NONCE, const_cast<uint8_t*>(nonce.data()),
                                              nonce.size()),
            OSSL_PARAM_construct_end(),
        };
        EXPECT_EQ(EVP_RAND_instantiate(parent, strength, 0, nullptr, 0, p), 1);
        EVP_RAND* ctr = EVP_RAND_fetch(nullptr, "CTR-DRBG", nullptr);
        drbg = EVP_RAND_CTX_new(ctr, parent);
        EVP_RAND_free(ctr);
        int df = 1;
        char cipher[] = "AES-256-CTR";
        OSSL_PARAM q[] = {
            OSSL_PARAM_construct_utf8_string(OSSL_DRBG_PARAM_CIPHER, cipher, 0),
            OSSL_PARAM_construct_int(OSSL_DRBG_PARAM_USE_DF, &df),
            OSSL_PARAM_construct_end(),
        };
        EXPECT_EQ(EVP_RAND_instantiate(drbg, strength, 0, personalization.data(), personalization.size(), q), 1);
    }
    ~OpensslDrbg()
    {
        EVP_RAND_CTX_free(drbg);
        EVP_RAND_CTX_free(parent);
    }
    Bytes generate(size_t len)
    {
        Bytes out(len);
        // No prediction resistance and no additional input are asked for, since the core under
        // test is given neither.
        EXPECT_EQ(EVP_RAND_generate(drbg, out.data(), len, 256, 0, nullptr, 0), 1);
        return out;
    }
};

}  // namespace

TEST(Drbg, CoreMatchesOpensslCtrDrbgOverAes)
{
    Bytes entropy = pseudoRandom(32, 11);
    Bytes nonce = pseudoRandom(16, 12);
    Bytes personalization = {'k', 'v', '_', 'c', 'r', 'y', 'p', 't'};
    OpensslDrbg reference(entropy, nonce, personalization);

    AesState aes{EVP_CIPHER_CTX_new()};
    gost::DrbgCore core{};
    // The derivation function takes one string, joined in the order entropy, nonce,
    // personalization: 32 + 16 + 8 = 56 bytes here.
    Bytes seed = entropy;
    seed.insert(seed.end(), nonce.begin(), nonce.end());
    seed.insert(seed.end(), personalization.begin(), personalization.end());
    core.instantiate(kAes, &aes, seed.data(), seed.size());

    // The lengths cover whole blocks (16, 64), less than one block (1) and a cut last block (20,
    // 33).
    for (size_t len : {16u, 20u, 1u, 64u, 33u}) {
        SCOPED_TRACE(len);
        Bytes ours(len);
        core.generate(kAes, &aes, ours.data(), len);
        EXPECT_EQ(toHex(ours), toHex(reference.generate(len)));
    }
    EVP_CIPHER_CTX_free(aes.ctx);
}

TEST(Drbg, ZeroByteRequestStillUpdatesAndCounts)
{
    Context ctx;
    // This is a copy by value, so the request below can't change it.
    auto before = ctx.get()->drbg.core;
    ASSERT_EQ(crypt_rand_generate(ctx, nullptr, 0), CRYPT_OK);
    auto after = ctx.get()->drbg.core;
    EXPECT_EQ(after.reseedCounter, before.reseedCounter + 1);
    EXPECT_NE(std::memcmp(after.key, before.key, sizeof(before.key)), 0);
}

TEST(Drbg, TwentyBytesUseTwoCounterBlocks)
{
    Context ctx;
    gost::DrbgCore copy = ctx.get()->drbg.core;
    uint8_t out[20];
    ASSERT_EQ(crypt_rand_generate(ctx, out, sizeof(out)), CRYPT_OK);
    // Two counter blocks then the update's three: V advanced by five in all before the update.
    gost::kuz::PlainKey key;
    gost::kuz::setPlainKey(key, copy.key);
    uint8_t block[16];
    for (int i = 0; i < 2; ++i) {
        // V is a big-endian counter: the carry moves left only while a byte wraps to zero, so an
        // ending of 00 FF becomes 01 00.
        for (int j = 15; j >= 0 && ++copy.v[j] == 0; --j) {
        }
        gost::kuz::encryptPlain(key, copy.v, block);
        EXPECT_EQ(toHex(out + 16 * i, i == 0 ? 16 : 4), toHex(block, i == 0 ? 16 : 4));
    }
}

TEST(Drbg, ReseedsOnTheRequestAfterTheInterval)
{
    Context ctx;
    auto& core = ctx.get()->drbg.core;
    core.reseedCounter = gost::kDrbgReseedInterval;
    uint8_t out[1];
    ASSERT_EQ(crypt_rand_generate(ctx, out, 1), CRYPT_OK);
    EXPECT_EQ(core.reseedCounter, gost::kDrbgReseedInterval + 1);  // the 10000th request did not reseed
    ASSERT_EQ(crypt_rand_generate(ctx, out, 1), CRYPT_OK);
    EXPECT_EQ(core.reseedCounter, 2u);  // the 10001st did: counter 1, then counted
}
