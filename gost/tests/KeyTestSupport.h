// Helpers of the GOST R 34.10 key tests: a context whose entropy can be scripted, an owning key
// handle, and byte-order conversions.
#pragma once

#include "CryptTest.h"
#include "gost/ec_key.h"

#include <deque>
#include <memory>

namespace gost::test {

using CryptTest::Bytes;

// A context whose entropy and random callbacks hand out the scripted chunks first (one per call,
// each the exact bytes of the call) and deterministic bytes after them; failing() makes every
// call fail. The script belongs to the calling thread.
class ScriptedContext {
public:
    enum class Random { fromEntropy, separate, absent };
    explicit ScriptedContext(bool withEntropy = true, Random random = Random::fromEntropy);
    ~ScriptedContext();
    ScriptedContext(const ScriptedContext&) = delete;
    ScriptedContext& operator=(const ScriptedContext&) = delete;

    operator crypt_ctx*() const { return ctx_; }
    void script(const Bytes& chunk);
    void failing(bool fail);
    // Number of calls of the separate random callback so far.
    static int randomCalls();

private:
    crypt_ctx* ctx_ = nullptr;
};

struct KeyFree {
    void operator()(crypt_ec_key* key) const { crypt_ec_key_free(key); }
};
using Key = std::unique_ptr<crypt_ec_key, KeyFree>;

Key newKey(crypt_ctx* ctx, unsigned curve);
// A key set from a private key (without check) and, when given, a public key.
Key keyFromPrivate(crypt_ctx* ctx, unsigned curve, const Bytes& priv);
Key keyFromPublic(crypt_ctx* ctx, unsigned curve, const Bytes& pub);
Bytes publicOf(crypt_ec_key* key);
Bytes sign(crypt_ec_key* key, const Bytes& digest);

Bytes reversed(Bytes b);

} // namespace gost::test
