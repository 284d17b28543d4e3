// Key interfaces bound to OpenSSL key objects, the engine's RSA and EC key methods, and RSA and
// EC software keys, which keep OpenSSL's own behaviour while the engine is the default.
#include <gtest/gtest.h>

#include <openssl/ec.h>
#include <openssl/ecdsa.h>
#include <openssl/pem.h>
#include <openssl/rsa.h>

#include "ErrorQueue.h"
#include "GostKeyTestSupport.h"
#include "ec/key_method.h"
#include "key.h"
#include "soft/gost_ec_key.h"

using namespace EngineTest;

namespace {

// The lifecycle test at the end stays outside this fixture because it loads and unloads the engine
// itself.
class KeyInterfaces : public EngineFixture {};

// A lookup that finds nothing still returns a key with an operations table. Callers can therefore
// call through ops without a null check and get 0 with a queued reason; kv_eng_key_is_null tells
// such a key from a bound one.
TEST_F(KeyInterfaces, AnObjectWithoutAnInterfaceYieldsTheBaseKey)
{
    EC_KEY *plain = EC_KEY_new();
    kv_eng_key key = kv_eng_ec_key_get_key(plain);
    EXPECT_TRUE(kv_eng_key_is_null(key));
    ASSERT_NE(key.ops, nullptr);
    size_t length = 0;
    EXPECT_EQ(key.ops->sign(&key, nullptr, 0, nullptr, &length, nullptr), 0);
    EXPECT_EQ(takeReason(), "function_not_permitted");
    EC_KEY_free(plain);
}

TEST_F(KeyInterfaces, ReleasingAGostInterfaceLeavesTheBaseKeyBound)
{
    EC_KEY *ec_key = kv_eng_new_soft_ec_key(NID_id_GostR3410_2012_256, NID_id_tc26_gost_3410_2012_256_paramSetB);
    ASSERT_NE(ec_key, nullptr);
    kv_eng_key key = kv_eng_ec_key_get_key(ec_key);
    ASSERT_FALSE(kv_eng_key_is_null(key));
    EXPECT_EQ(key.ops->get_algorithm_nid(&key), NID_id_GostR3410_2012_256);
    // Releasing unbinds the interface from the EC_KEY but does not free the EC_KEY. The local key
    // is stale from here on, so the next line looks the interface up again.
    key.ops->release(&key);
    EXPECT_TRUE(kv_eng_key_is_null(kv_eng_ec_key_get_key(ec_key)));
    EC_KEY_free(ec_key);
}

// The RSA interface reports its algorithm NID, while the ECDSA one refuses the same call with 0
// and a queued reason and offers its curve NID instead.
TEST_F(KeyInterfaces, AlgorithmNidsOfTheFamilies)
{
    RSA *rsa = kv_eng_rsa_new_with_method();
    ASSERT_NE(rsa, nullptr);
    kv_eng_key rsaKey = kv_eng_rsa_key_new(rsa, NID_rsaEncryption);
    ASSERT_FALSE(kv_eng_key_is_null(rsaKey));
    EXPECT_EQ(rsaKey.ops->get_algorithm_nid(&rsaKey), NID_rsaEncryption);
    RSA_free(rsa);  // the finish callback releases the interface

    EC_KEY *ec_key = kv_eng_ec_key_new_with_method();
    kv_eng_key ecdsa = kv_eng_ecdsa_key_new(ec_key, NID_X9_62_id_ecPublicKey, NID_X9_62_prime256v1);
    ASSERT_FALSE(kv_eng_key_is_null(ecdsa));
    EXPECT_EQ(ecdsa.ops->get_algorithm_nid(&ecdsa), 0);
    EXPECT_EQ(takeReason(), "function_not_permitted");
    // The curve query belongs to the ECDSA operations table, not to the common one. The downcast
    // holds because this key was made by kv_eng_ecdsa_key_new.
    EXPECT_EQ(static_cast<const kv_eng_ecdsa_key_ops *>(ecdsa.ops)->get_curve_nid(&ecdsa), NID_X9_62_prime256v1);
    // No curve was named when the EC_KEY was created, so its group shows that binding the
    // interface also set the curve.
    EXPECT_EQ(EC_GROUP_get_curve_name(EC_KEY_get0_group(ec_key)), NID_X9_62_prime256v1);
    EC_KEY_free(ec_key);
}

// Tries the mismatch both ways: a 256-bit key type with a 512-bit curve, then a 512-bit type with
// a 256-bit curve. A refusal returns null, so there is nothing to free.
TEST_F(KeyInterfaces, AKeyTypeAndACurveOfAnotherSizeAreRefused)
{
    EXPECT_EQ(kv_eng_new_soft_ec_key(NID_id_GostR3410_2012_256, NID_id_tc26_gost_3410_2012_512_paramSetA), nullptr);
    EXPECT_EQ(takeReason(), "wrong_key");
    EXPECT_EQ(kv_eng_new_soft_ec_key(NID_id_GostR3410_2012_512, NID_id_GostR3410_2001_CryptoPro_A_ParamSet), nullptr);
    EXPECT_EQ(takeReason(), "wrong_key");
}

TEST_F(KeyInterfaces, SettingAPrivateKeyWiderThanTheCurveFails)
{
    EC_KEY *ec_key = kv_eng_new_soft_ec_key(NID_id_GostR3410_2012_256, NID_id_tc26_gost_3410_2012_256_paramSetB);
    kv_eng_key key = kv_eng_ec_key_get_key(ec_key);
    const kv_eng_soft_gost_key_ops *ops = kv_eng_soft_gost_ops_of(key);
    ASSERT_NE(ops, nullptr);
    BIGNUM *wide = BN_new();
    // Setting bit 300 makes a 301-bit number, which takes 38 bytes where the curve allows 32. The
    // width has its own reason, wrong_key_len, apart from the range error tested next.
    BN_set_bit(wide, 300);
    EXPECT_EQ(ops->set_priv_key(&key, wide), 0);
    EXPECT_EQ(takeReason(), "wrong_key_len");
    BN_free(wide);
    EC_KEY_free(ec_key);
}

// 1 and q - 1 give the public points G and -G, which are refused as public keys.
TEST_F(KeyInterfaces, SettingAPrivateKeyOutsideTwoToOrderMinusTwoFails)
{
    EC_KEY *ec_key = kv_eng_new_soft_ec_key(NID_id_GostR3410_2012_512, NID_id_tc26_gost_3410_2012_512_paramSetA);
    kv_eng_key key = kv_eng_ec_key_get_key(ec_key);
    const kv_eng_soft_gost_key_ops *ops = kv_eng_soft_gost_ops_of(key);
    ASSERT_NE(ops, nullptr);
    // The order is borrowed from the group inside ec_key. It must not be freed here and stays
    // valid until ec_key goes, so the values derived from it are made on copies.
    const BIGNUM *order = EC_GROUP_get0_order(EC_KEY_get0_group(ec_key));
    BIGNUM *minusOne = BN_new(), *zero = BN_new(), *two = BN_new(), *above = BN_dup(order),
           *orderMinusOne = BN_dup(order), *largest = BN_dup(order);
    BN_set_word(minusOne, 1);
    BN_set_negative(minusOne, 1);
    BN_zero(zero);
    BN_set_word(two, 2);
    BN_add_word(above, 1);
    BN_sub_word(orderMinusOne, 1);
    BN_sub_word(largest, 2);
    // Six values are refused and two accepted. The accepted ones, 2 and q - 2, are the two ends of
    // the allowed range, so a bound shifted by one in either direction fails a row.
    const struct {
        const char *name;
        const BIGNUM *value;
        const char *reason;
    } cases[] = {{"-1", minusOne, "crypt_invalid_key"},      {"0", zero, "crypt_invalid_key"},
                 {"1", BN_value_one(), "crypt_invalid_key"},   {"q - 1", orderMinusOne, "crypt_invalid_key"},
                 {"q", order, "crypt_invalid_key"},             {"q + 1", above, "crypt_invalid_key"},
                 {"2", two, "<empty>"},                         {"q - 2", largest, "<empty>"}};
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        ERR_clear_error();
        // The expected return value follows from the reason column: "<empty>", an empty error
        // queue, stands for success and 1. Building a std::string makes the comparison one of text
        // and not of pointers.
        EXPECT_EQ(ops->set_priv_key(&key, c.value), std::string(c.reason) == "<empty>" ? 1 : 0);
        EXPECT_EQ(takeReason(), c.reason);
    }
    BN_free(minusOne);
    BN_free(zero);
    BN_free(two);
    BN_free(above);
    BN_free(orderMinusOne);
    BN_free(largest);
    EC_KEY_free(ec_key);
}

TEST_F(KeyInterfaces, AGostInterfaceIsNeitherCopiedNorUsedForEcdh)
{
    PkeyPtr key = generate("gost2012_256", "B");
    // The EC_KEY is borrowed from the EVP_PKEY, which keeps ownership, so it is not freed here.
    auto *ec_key = static_cast<EC_KEY *>(EVP_PKEY_get0(key.get()));
    EXPECT_EQ(EC_KEY_dup(ec_key), nullptr);
    ERR_clear_error();
    // The refused copy left the original's interface in place.
    EXPECT_EQ(kv_eng_key_family_of(kv_eng_ec_key_get_key(ec_key)), kv_eng_key_family::soft_gost);
    unsigned char secret[64];
    // ECDH_compute_key returns the secret's length on success, so anything above 0 would mean a
    // secret was derived. The key's own public point serves as the peer.
    EXPECT_LE(ECDH_compute_key(secret, sizeof secret, EC_KEY_get0_public_key(ec_key), ec_key, nullptr), 0);
    EXPECT_EQ(takeReason(), "function_not_permitted");
}

// The NID selects the ASN.1 method that the new EVP_PKEY would use. The refused call leaves both
// objects with the caller, and the second call uses them again. After success the EVP_PKEY owns
// the EC_KEY, which is why there is a single free.
TEST_F(KeyInterfaces, AssigningRefusesAnAsn1MethodThatIsNotTheEngines)
{
    EVP_PKEY *pkey = EVP_PKEY_new();
    EC_KEY *ec_key = EC_KEY_new_by_curve_name(NID_X9_62_prime256v1);
    EXPECT_EQ(kv_eng_assign_ec_key(&pkey, &ec_key, NID_X25519), 0);
    EXPECT_EQ(takeReason(), "engine_not_default");
    EXPECT_EQ(kv_eng_assign_ec_key(&pkey, &ec_key, NID_X9_62_id_ecPublicKey), 1);
    EVP_PKEY_free(pkey);
}

// An RSA object with the engine's method but no interface signs exactly as OpenSSL's default.
TEST_F(KeyInterfaces, RsaWithTheEngineMethodAndNoInterfaceSignsLikeOpenssl)
{
    RSA *reference = RSA_new();
    BIGNUM *e = BN_new();
    BN_set_word(e, RSA_F4);
    ASSERT_EQ(RSA_generate_key_ex(reference, 2048, e, nullptr), 1);
    BN_free(e);
    RSA *ours = kv_eng_rsa_new_with_method();
    ASSERT_NE(ours, nullptr);
    const BIGNUM *n, *pe, *d, *p, *q, *dp, *dq, *qi;
    // The get0 calls lend pointers into reference, while the set0 calls take ownership of what
    // they receive. Without BN_dup both RSA objects would free the same numbers.
    RSA_get0_key(reference, &n, &pe, &d);
    RSA_get0_factors(reference, &p, &q);
    RSA_get0_crt_params(reference, &dp, &dq, &qi);
    RSA_set0_key(ours, BN_dup(n), BN_dup(pe), BN_dup(d));
    RSA_set0_factors(ours, BN_dup(p), BN_dup(q));
    RSA_set0_crt_params(ours, BN_dup(dp), BN_dup(dq), BN_dup(qi));
    // The 32 bytes only need the length of a SHA-256 digest; RSA_sign does not hash them. PKCS#1
    // v1.5 padding has no random part, so the two signatures can be compared byte by byte.
    Bytes digest(32, 0x33), a(256), b(256);
    unsigned la = 0, lb = 0;
    ASSERT_EQ(RSA_sign(NID_sha256, digest.data(), 32, a.data(), &la, reference), 1);
    ASSERT_EQ(RSA_sign(NID_sha256, digest.data(), 32, b.data(), &lb, ours), 1);
    EXPECT_EQ(a, b);
    Bytes secret(48, 0x5c), sealed(256), opened(256);
    // OAEP is randomised, so two ciphertexts would differ even with equal keys. Instead the
    // default method encrypts and the engine's method decrypts. The 48 bytes fit well within the
    // 214 that a 2048-bit key allows with this padding.
    ASSERT_EQ(RSA_public_encrypt(48, secret.data(), sealed.data(), reference, RSA_PKCS1_OAEP_PADDING), 256);
    ASSERT_EQ(RSA_private_decrypt(256, sealed.data(), opened.data(), ours, RSA_PKCS1_OAEP_PADDING), 48);
    opened.resize(48);
    EXPECT_EQ(opened, secret);
    RSA_free(ours);
    RSA_free(reference);
}

TEST_F(KeyInterfaces, SoftwareRsaAndEcKeysKeepOpensslBehaviourThroughEvp)
{
    PkeyCtxPtr rsaGen(EVP_PKEY_CTX_new_id(EVP_PKEY_RSA, nullptr));
    // EVP_PKEY_keygen allocates a key when given a null pointer and otherwise fills the one it is
    // given, so made has to start as null.
    EVP_PKEY *made = nullptr;
    ASSERT_EQ(EVP_PKEY_keygen_init(rsaGen.get()), 1);
    ASSERT_EQ(EVP_PKEY_keygen(rsaGen.get(), &made), 1);
    PkeyPtr rsa(made);
    Bytes data(500, 0x21);
    Bytes signature = digestSign(rsa.get(), EVP_sha256(), data);
    ASSERT_FALSE(signature.empty());
    // PKCS#1 v1.5 is deterministic: the same as OpenSSL's low-level signature.
    Bytes digest(32);
    unsigned digestLength = 0;
    EVP_Digest(data.data(), data.size(), digest.data(), &digestLength, EVP_sha256(), nullptr);
    Bytes low(RSA_size(EVP_PKEY_get0_RSA(rsa.get())));
    unsigned lowLength = 0;
    ASSERT_EQ(RSA_sign(NID_sha256, digest.data(), 32, low.data(), &lowLength,
                       const_cast<RSA *>(EVP_PKEY_get0_RSA(rsa.get()))),
              1);
    EXPECT_EQ(signature, low);
    EXPECT_EQ(digestVerify(rsa.get(), EVP_sha256(), data, signature), 1);

    Bytes secret(32, 0x77), sealed(low.size());
    ASSERT_EQ(RSA_public_encrypt(32, secret.data(), sealed.data(), const_cast<RSA *>(EVP_PKEY_get0_RSA(rsa.get())),
                                 RSA_PKCS1_PADDING),
              int(sealed.size()));
    PkeyCtxPtr dec(EVP_PKEY_CTX_new(rsa.get(), nullptr));
    ASSERT_EQ(EVP_PKEY_decrypt_init(dec.get()), 1);
    // The buffer has the full modulus size because the length of the plaintext is known only after
    // decryption; openedLength goes in as capacity and comes out as the real length.
    Bytes opened(sealed.size());
    size_t openedLength = opened.size();
    ASSERT_EQ(EVP_PKEY_decrypt(dec.get(), opened.data(), &openedLength, sealed.data(), sealed.size()), 1);
    opened.resize(openedLength);
    EXPECT_EQ(opened, secret);

    PkeyCtxPtr ecGen(EVP_PKEY_CTX_new_id(EVP_PKEY_EC, nullptr));
    ASSERT_EQ(EVP_PKEY_keygen_init(ecGen.get()), 1);
    ASSERT_EQ(EVP_PKEY_CTX_set_ec_paramgen_curve_nid(ecGen.get(), NID_X9_62_prime256v1), 1);
    // made still points at the key owned by rsa. Left as it was, the next keygen would write into
    // that object and two smart pointers would own it.
    made = nullptr;
    ASSERT_EQ(EVP_PKEY_keygen(ecGen.get(), &made), 1);
    PkeyPtr ec(made);
    Bytes ecSignature = digestSign(ec.get(), EVP_sha256(), data);
    ASSERT_FALSE(ecSignature.empty());
    // ECDSA signatures contain a random value, so there is no byte comparison as for RSA. The
    // low-level verify checks the EVP signature against the digest directly.
    EXPECT_EQ(ECDSA_verify(0, digest.data(), 32, ecSignature.data(), int(ecSignature.size()),
                           const_cast<EC_KEY *>(EVP_PKEY_get0_EC_KEY(ec.get()))),
              1);
}

// Keys read back from PEM come from OpenSSL's decoders (provider keys) and still sign as OpenSSL does.
TEST_F(KeyInterfaces, DecodedRsaAndEcKeysSignThroughTheEnginesMethods)
{
    for (int type : {EVP_PKEY_RSA, EVP_PKEY_EC}) {
        SCOPED_TRACE(type);
        PkeyCtxPtr gen(EVP_PKEY_CTX_new_id(type, nullptr));
        EVP_PKEY *made = nullptr;
        ASSERT_EQ(EVP_PKEY_keygen_init(gen.get()), 1);
        // EC generation needs a curve, set between init and keygen, while RSA runs with the
        // default size.
        if (type == EVP_PKEY_EC) {
            ASSERT_EQ(EVP_PKEY_CTX_set_ec_paramgen_curve_nid(gen.get(), NID_secp384r1), 1);
        }
        ASSERT_EQ(EVP_PKEY_keygen(gen.get(), &made), 1);
        PkeyPtr original(made);
        BIO *pem = BIO_new(BIO_s_mem());
        ASSERT_EQ(PEM_write_bio_PrivateKey(pem, original.get(), nullptr, nullptr, 0, nullptr, nullptr), 1);
        PkeyPtr decoded(PEM_read_bio_PrivateKey(pem, nullptr, nullptr, nullptr));
        // The decoded key no longer depends on the PEM text, so the BIO is freed before the key is
        // used.
        BIO_free(pem);
        ASSERT_TRUE(decoded);
        Bytes data(200, 0x42);
        Bytes signature = digestSign(decoded.get(), EVP_sha384(), data);
        ASSERT_FALSE(signature.empty());
        // Verifying with the original key shows that the decoded one holds the same private key,
        // which a check against itself would not.
        EXPECT_EQ(digestVerify(original.get(), EVP_sha384(), data, signature), 1);
        // The byte comparison is limited to RSA, whose default PKCS#1 v1.5 signatures are
        // repeatable.
        if (type == EVP_PKEY_RSA) {
            EXPECT_EQ(signature, digestSign(original.get(), EVP_sha384(), data));
        }
    }
}

// The application object's life: load, use and unload three times in one process.
TEST(EngineLifecycle, LoadUseAndUnloadThreeTimesWithKeysFreedFirst)
{
    for (int round = 0; round < 3; ++round) {
        SCOPED_TRACE(round);
        ASSERT_EQ(kv_eng_load_engine(), 1);
        ENGINE *engine = kv_eng_get0_engine();
        // Takes a functional reference, which ENGINE_finish gives back below before the engine is
        // unloaded. kv_eng_get0_engine only lends its pointer, so there is no ENGINE_free.
        ASSERT_EQ(ENGINE_init(engine), 1);
        // The engine becomes the default for all its methods except the random generator.
        ASSERT_EQ(ENGINE_set_default(engine, ENGINE_METHOD_ALL & ~ENGINE_METHOD_RAND), 1);
        {
            // The inner block ends the life of the keys before ENGINE_finish and the unload,
            // because freeing a key may still call into the engine's methods. Moving these
            // variables out of the block would break that order.
            PkeyPtr key = generate("gost2012_256", "B");
            PkeyPtr peer = generate("gost2012_256", "B");
            Bytes data(100, 1);
            Bytes signature = digestSign(key.get(), EVP_get_digestbynid(NID_id_GostR3411_2012_256), data);
            EXPECT_EQ(digestVerify(key.get(), EVP_get_digestbynid(NID_id_GostR3411_2012_256), data, signature), 1);
            // The temporary byte vector lives until the end of this full expression, so its
            // pointer is valid throughout the call.
            PkeyPtr mac(EVP_PKEY_new_mac_key(NID_gost_mac_12, nullptr, Bytes(32, 9).data(), 32));
            EXPECT_TRUE(mac);
        }
        ENGINE_finish(engine);
        ASSERT_EQ(kv_eng_unload_engine(), 1);
    }
}

}  // namespace
