/*
 * Drives the public cipher and MAC API for the test suites. A runner creates a fresh context,
 * initialises it, feeds the input piece by piece and returns the whole result, so no state passes
 * from one run to the next. Split points must be ascending and within the input, as each piece
 * starts where the last one ended. The fixture selects a block cipher implementation before a
 * test; that choice lives outside the fixture object, so it is put back to the fastest afterwards.
 */
#include "CipherTestSupport.h"

#include <gtest/gtest.h>

#include <algorithm>

namespace CryptTest {

void OnEachCoreImplementation::SetUp()
{
    if (!gost::cores::available(GetParam())) {
        GTEST_SKIP() << "this processor lacks what the implementation needs";
    }
    gost::cores::choose(GetParam());
}

void OnEachCoreImplementation::TearDown()
{
    // GoogleTest calls this even after a skip in SetUp, so the fastest implementation is chosen in
    // that case too.
    gost::cores::choose(gost::cores::fastest());
}

std::string coreImplementationName(const testing::TestParamInfo<gost::Implementation>& info)
{
    return info.param == gost::Implementation::portable ? "portable" : "vector";
}

CipherPtr newCipher(crypt_ctx* ctx, unsigned id)
{
    crypt_cipher* c = nullptr;
    EXPECT_EQ(crypt_cipher_new(ctx, id, &c), CRYPT_OK);
    return CipherPtr(c);
}

crypt_cipher_params modeParams(uint32_t mode, const Bytes& iv, uint32_t keyChange, uint64_t section)
{
    crypt_cipher_params p{};
    p.mode = mode;
    p.key_change = keyChange;
    p.section_size = section;
    // The parameters borrow the IV's bytes. The caller's vector must stay alive and unchanged
    // until init has been called with them.
    p.iv = iv.empty() ? nullptr : iv.data();
    p.iv_len = iv.size();
    return p;
}

Bytes runCipher(crypt_ctx* ctx, unsigned id, bool encrypt, const Bytes& key, const crypt_cipher_params& p,
                const Bytes& input, const std::vector<size_t>& splits)
{
    auto c = newCipher(ctx, id);
    int rc = encrypt ? crypt_cipher_encrypt_init(c.get(), key.data(), key.size(), &p)
                     : crypt_cipher_decrypt_init(c.get(), key.data(), key.size(), &p);
    EXPECT_EQ(rc, CRYPT_OK);
    Bytes out(input.size());
    size_t from = 0;
    auto piece = [&](size_t to) {
        // Equal split points, or one at 0 or at the end, give an empty piece, which is skipped
        // here; runMac passes such pieces on as zero-length updates.
        if (to > from) {
            rc = encrypt ? crypt_cipher_encrypt(c.get(), input.data() + from, out.data() + from, to - from)
                         : crypt_cipher_decrypt(c.get(), input.data() + from, out.data() + from, to - from);
            EXPECT_EQ(rc, CRYPT_OK);
        }
        from = to;
    };
    for (size_t to : splits) {
        piece(to);
    }
    piece(input.size());
    return out;
}

Bytes runMac(crypt_ctx* ctx, unsigned id, const Bytes& key, const crypt_mac_params& p, const Bytes& msg,
             const std::vector<size_t>& splits)
{
    auto c = newCipher(ctx, id);
    EXPECT_EQ(crypt_mac_init(c.get(), key.data(), key.size(), &p), CRYPT_OK);
    size_t from = 0;
    for (size_t to : splits) {
        EXPECT_EQ(crypt_mac_update(c.get(), msg.data() + from, to - from), CRYPT_OK);
        from = to;
    }
    EXPECT_EQ(crypt_mac_update(c.get(), msg.data() + from, msg.size() - from), CRYPT_OK);
    // Sixteen bytes hold the largest block; the final call sets the real length and the result is
    // cut to it.
    Bytes mac(16);
    size_t len = mac.size();
    EXPECT_EQ(crypt_mac_final(c.get(), mac.data(), &len), CRYPT_OK);
    mac.resize(len);
    return mac;
}

std::vector<size_t> randomSplits(size_t len, uint32_t seed)
{
    Bytes r = pseudoRandom(8, seed ^ 0xA5A5u);
    // The modulus is len + 1, so 0 and len are both possible and an empty input yields 0 without
    // dividing by zero. For len 10 the points lie in 0 to 10.
    size_t a = (r[0] | r[1] << 8 | r[2] << 16) % (len + 1);
    size_t b = (r[3] | r[4] << 8 | r[5] << 16) % (len + 1);
    return {std::min(a, b), std::max(a, b)};
}

unsigned gost89IdOf(const std::string& sboxName)
{
    if (sboxName == "id-tc26-gost-28147-param-Z") return CRYPT_ALG_GOST89_Z;
    if (sboxName == "id-Gost28147-89-CryptoPro-A-ParamSet") return CRYPT_ALG_GOST89_A;
    if (sboxName == "id-Gost28147-89-CryptoPro-B-ParamSet") return CRYPT_ALG_GOST89_B;
    if (sboxName == "id-Gost28147-89-CryptoPro-C-ParamSet") return CRYPT_ALG_GOST89_C;
    if (sboxName == "id-Gost28147-89-CryptoPro-D-ParamSet") return CRYPT_ALG_GOST89_D;
    return 0;
}

}  // namespace CryptTest
