/*
 * Gives the key tests a crypt context whose randomness they control, and short wrappers around the
 * library's key calls. The two callbacks share the script, the failure switch and the call count
 * through thread-local variables, so every ScriptedContext of a thread works on the same state.
 * Creating or destroying one clears the script, so a thread should hold one at a time and script
 * it after construction. The key builders throw on failure, while publicOf and sign record a test
 * failure and carry on.
 */
#include "KeyTestSupport.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <stdexcept>

namespace gost::test {

namespace {

thread_local std::deque<Bytes> scripted;
thread_local bool failAll = false;
// The constructor does not reset this, so a later context on the thread continues with new seeds
// instead of repeating the bytes of an earlier one.
thread_local std::uint32_t counter = 0;
thread_local int randomCallCount = 0;

int scriptedEntropy(void* buf, size_t len)
{
    if (failAll)
        return 1;
    if (!scripted.empty()) {
        const Bytes chunk = scripted.front();
        scripted.pop_front();
        if (chunk.size() != len)
            throw std::logic_error("scripted chunk of the wrong size");
        std::memcpy(buf, chunk.data(), len);
        return 0;
    }
    const Bytes b = CryptTest::pseudoRandom(len, ++counter);
    std::memcpy(buf, b.data(), len);
    return 0;
}

int separateRandom(void* buf, size_t len)
{
    ++randomCallCount;
    return scriptedEntropy(buf, len);
}

} // namespace

ScriptedContext::ScriptedContext(bool withEntropy, Random random)
{
    scripted.clear();
    failAll = false;
    randomCallCount = 0;
    crypt_callbacks cb{};
    cb.entropy = withEntropy ? scriptedEntropy : nullptr;
    cb.random = random == Random::separate ? separateRandom : nullptr;
    // Both fromEntropy and absent leave cb.random null, so with an entropy callback present the
    // library could not tell them apart.
    if (random == Random::absent && withEntropy)
        throw std::logic_error("random defaults to entropy");
    if (crypt_new(&cb, &ctx_) != CRYPT_OK)
        throw std::runtime_error("crypt_new failed");
}

ScriptedContext::~ScriptedContext()
{
    crypt_free(ctx_);
    scripted.clear();
    failAll = false;
}

void ScriptedContext::script(const Bytes& chunk)
{
    scripted.push_back(chunk);
}

void ScriptedContext::failing(bool fail)
{
    failAll = fail;
}

int ScriptedContext::randomCalls()
{
    return randomCallCount;
}

Key newKey(crypt_ctx* ctx, unsigned curve)
{
    crypt_ec_key* key = nullptr;
    if (crypt_ec_key_new(ctx, CRYPT_KEY_GOST3410, curve, &key) != CRYPT_OK)
        throw std::runtime_error("crypt_ec_key_new failed");
    return Key(key);
}

Key keyFromPrivate(crypt_ctx* ctx, unsigned curve, const Bytes& priv)
{
    Key key = newKey(ctx, curve);
    if (crypt_ec_key_set(key.get(), nullptr, 0, priv.data(), priv.size(), false) != CRYPT_OK)
        throw std::runtime_error("crypt_ec_key_set failed");
    return key;
}

Key keyFromPublic(crypt_ctx* ctx, unsigned curve, const Bytes& pub)
{
    Key key = newKey(ctx, curve);
    if (crypt_ec_key_set(key.get(), pub.data(), pub.size(), nullptr, 0, false) != CRYPT_OK)
        throw std::runtime_error("crypt_ec_key_set failed");
    return key;
}

Bytes publicOf(crypt_ec_key* key)
{
    // Room for two 64-byte coordinates; the call sets len to the size written, for example 64 on a
    // 256-bit curve.
    Bytes pub(128);
    size_t len = pub.size();
    EXPECT_EQ(crypt_ec_key_get_public(key, pub.data(), &len), CRYPT_OK);
    pub.resize(len);
    return pub;
}

Bytes sign(crypt_ec_key* key, const Bytes& digest)
{
    Bytes sig(128);
    size_t len = sig.size();
    EXPECT_EQ(crypt_ec_sign(key, digest.data(), digest.size(), sig.data(), &len), CRYPT_OK);
    sig.resize(len);
    return sig;
}

Bytes reversed(Bytes b)
{
    std::reverse(b.begin(), b.end());
    return b;
}

} // namespace gost::test
