/*
 * Checks the GOST curve tables and the ASN.1 templates without going through the engine's key
 * methods. The curve tests load rows into EC_KEY objects with fill_gost_ec_params and compare the
 * resulting groups with OpenSSL's own checks, with each other and with published vectors. The
 * ASN.1 tests fill a structure, encode it through der and either decode it again or compare the
 * exact bytes. The suite loads the GOST error strings once, since the refusal tests compare reason
 * texts.
 */
#include <gtest/gtest.h>

#include <fstream>
#include <memory>
#include <string>

#include <nlohmann/json.hpp>
#include <openssl/bn.h>
#include <openssl/ec.h>
#include <openssl/obj_mac.h>

#include "ErrorQueue.h"
#include "orig/gost_asn1.h"
#include "orig/gost_ec_params.h"
#include "orig/gost_err.h"

namespace {

// Lets unique_ptr free the key, also when a failed ASSERT leaves the test early.
struct EcKeyFree {
    void operator()(EC_KEY *key) const { EC_KEY_free(key); }
};
using EcKeyPtr = std::unique_ptr<EC_KEY, EcKeyFree>;

class CurveParameters : public ::testing::Test {
protected:
    static void SetUpTestSuite() { kv_eng_gost_err_load_strings(); }
};

TEST_F(CurveParameters, EveryTableRowIsAValidGroup)
{
    for (const R3410_ec_params *table : {R3410_2001_paramset, R3410_2012_256_paramset, R3410_2012_512_paramset}) {
        // A row with NID_undef ends each table, so the loop needs no row count.
        for (; table->nid != NID_undef; ++table) {
            EcKeyPtr key(EC_KEY_new());
            ASSERT_EQ(fill_gost_ec_params(key.get(), table->nid), 1) << table->nid;
            const EC_GROUP *group = EC_KEY_get0_group(key.get());
            EXPECT_EQ(EC_GROUP_get_curve_name(group), table->nid);
            // Generator on the curve, order prime, q·G at infinity.
            EXPECT_EQ(EC_GROUP_check(group, nullptr), 1) << table->nid;
        }
    }
}

TEST_F(CurveParameters, AliasSetsShareTheCryptoProGroup)
{
    EcKeyPtr a(EC_KEY_new()), b(EC_KEY_new());
    ASSERT_EQ(fill_gost_ec_params(a.get(), NID_id_GostR3410_2001_CryptoPro_A_ParamSet), 1);
    ASSERT_EQ(fill_gost_ec_params(b.get(), NID_id_tc26_gost_3410_2012_256_paramSetB), 1);
    EXPECT_EQ(EC_GROUP_get_curve_name(EC_KEY_get0_group(b.get())), NID_id_tc26_gost_3410_2012_256_paramSetB);
    // Curve names differ, the curves are the same.
    EC_GROUP *ga = EC_GROUP_dup(EC_KEY_get0_group(a.get()));
    // EC_GROUP_cmp reports a difference as soon as both groups have names and the names differ.
    // The copy therefore takes the other name first, which leaves the curve parameters to decide.
    // A copy is needed because the group inside the key is const and belongs to the key.
    EC_GROUP_set_curve_name(ga, NID_id_tc26_gost_3410_2012_256_paramSetB);
    EXPECT_EQ(EC_GROUP_cmp(ga, EC_KEY_get0_group(b.get()), nullptr), 0);
    EC_GROUP_free(ga);
}

// The tables against RFC 7836's printed parameters, which the tables were not made from.
TEST_F(CurveParameters, TablesMatchThePublishedTc26Sets)
{
    std::ifstream in(VECTORS_JSON);
    ASSERT_TRUE(in.good());
    auto vectors = nlohmann::json::parse(in);
    int checked = 0;
    for (const auto &c : vectors["gostr3410_2012_curves_rfc7836"]) {
        std::string name = c["param_set"];
        int nid = OBJ_sn2nid(name.c_str());
        if (nid == NID_undef)
            nid = OBJ_ln2nid(name.c_str());
        // These substring checks run after the lookup by name and override its result, so they
        // settle the set whatever OpenSSL's object table knows.
        if (name.find("12-512-paramSetA") != std::string::npos)
            nid = NID_id_tc26_gost_3410_2012_512_paramSetA;
        if (name.find("12-512-paramSetB") != std::string::npos)
            nid = NID_id_tc26_gost_3410_2012_512_paramSetB;
        if (name.find("2012-512-paramSetC") != std::string::npos)
            nid = NID_id_tc26_gost_3410_2012_512_paramSetC;
        if (name.find("2012-256-paramSetA") != std::string::npos)
            nid = NID_id_tc26_gost_3410_2012_256_paramSetA;
        ASSERT_NE(nid, NID_undef) << name;
        EcKeyPtr key(EC_KEY_new());
        ASSERT_EQ(fill_gost_ec_params(key.get(), nid), 1);
        const EC_GROUP *group = EC_KEY_get0_group(key.get());
        BIGNUM *p = BN_new(), *a = BN_new(), *b = BN_new(), *want = nullptr;
        ASSERT_EQ(EC_GROUP_get_curve(group, p, a, b, nullptr), 1);
        // The first BN_hex2bn call allocates want because it is null; later calls reuse it, and it
        // is freed once with the other numbers.
        auto expect_hex = [&](const BIGNUM *got, const std::string &hex) {
            BN_hex2bn(&want, hex.c_str());
            EXPECT_EQ(BN_cmp(got, want), 0) << name << " " << hex;
        };
        expect_hex(p, c["p"]);
        expect_hex(a, c["a"]);
        expect_hex(b, c["b"]);
        expect_hex(EC_GROUP_get0_order(group), c["q"]);
        BIGNUM *x = BN_new(), *y = BN_new();
        ASSERT_EQ(EC_POINT_get_affine_coordinates(group, EC_GROUP_get0_generator(group), x, y, nullptr), 1);
        expect_hex(x, c["x"]);
        expect_hex(y, c["y"]);
        BN_free(p), BN_free(a), BN_free(b), BN_free(x), BN_free(y), BN_free(want);
        ++checked;
    }
    // The loop would pass without checking anything if the vector array were empty or absent; the
    // exact count rules that out.
    EXPECT_EQ(checked, 4);
}

TEST_F(CurveParameters, TestSetsAreRefused)
{
    for (int nid : {NID_id_GostR3410_2001_TestParamSet, NID_id_tc26_gost_3410_2012_512_paramSetTest}) {
        EcKeyPtr key(EC_KEY_new());
        // takeReason returns the oldest error, so leftovers from the previous round must go first.
        ERR_clear_error();
        EXPECT_EQ(fill_gost_ec_params(key.get(), nid), 0);
        EXPECT_EQ(EngineTest::takeReason(), "unsupported parameter set");
        // A refused set must leave the key without a group, not with a half-filled one.
        EXPECT_EQ(EC_KEY_get0_group(key.get()), nullptr);
    }
    EXPECT_EQ(fill_gost_ec_params(nullptr, NID_id_GostR3410_2001_CryptoPro_A_ParamSet), 0);
    EXPECT_EQ(EngineTest::takeReason(), "unsupported parameter set");
}

TEST_F(CurveParameters, LookupSearchesTheAlgorithmsTable)
{
    // The algorithm picks the table before the curve is looked up: a 256-bit set is not found
    // under the 512-bit algorithm, and an algorithm without a table finds nothing.
    EXPECT_EQ(gost_find_curve(NID_id_GostR3410_2012_512, NID_id_tc26_gost_3410_2012_256_paramSetA), nullptr);
    const R3410_ec_params *row = gost_find_curve(NID_id_GostR3410_2012_256, NID_id_tc26_gost_3410_2012_256_paramSetA);
    ASSERT_NE(row, nullptr);
    EXPECT_STREQ(row->cofactor, "4");
    EXPECT_NE(gost_find_curve(NID_id_GostR3410_2001, NID_id_GostR3410_2001_CryptoPro_XchB_ParamSet), nullptr);
    EXPECT_EQ(gost_find_curve(NID_rsaEncryption, NID_id_GostR3410_2001_CryptoPro_A_ParamSet), nullptr);
}

// Encodes a value into a string. With a null output pointer the i2d function allocates the buffer,
// which is freed here after the copy; a failed encoding gives an empty string.
template <class T>
std::string der(T *value, int (*encode)(const T *, unsigned char **))
{
    unsigned char *out = nullptr;
    int length = encode(value, &out);
    std::string bytes(reinterpret_cast<char *>(out), length > 0 ? length : 0);
    OPENSSL_free(out);
    return bytes;
}

TEST(GostAsn1, OptionalFieldsMayBeAbsent)
{
    PSKeyTransport_gost *pst = PSKeyTransport_gost_new();
    ASN1_OCTET_STRING_set(pst->psexp, reinterpret_cast<const unsigned char *>("0123456789"), 10);
    EVP_PKEY *pkey = nullptr;
    {
        // The field holds a general public key structure, so an ordinary P-256 key serves and no
        // GOST key method is needed.
        EVP_PKEY_CTX *ctx = EVP_PKEY_CTX_new_id(EVP_PKEY_EC, nullptr);
        EVP_PKEY_keygen_init(ctx);
        EVP_PKEY_CTX_set_ec_paramgen_curve_nid(ctx, NID_X9_62_prime256v1);
        EVP_PKEY_keygen(ctx, &pkey);
        EVP_PKEY_CTX_free(ctx);
    }
    ASSERT_NE(pkey, nullptr);
    ASSERT_EQ(X509_PUBKEY_set(&pst->ephem_key, pkey), 1);
    std::string bytes = der(pst, i2d_PSKeyTransport_gost);
    ASSERT_FALSE(bytes.empty());
    const unsigned char *p = reinterpret_cast<const unsigned char *>(bytes.data());
    // The decoder moves p forward through the buffer of bytes, so bytes must stay unchanged until
    // it returns.
    PSKeyTransport_gost *back = d2i_PSKeyTransport_gost(nullptr, &p, static_cast<long>(bytes.size()));
    ASSERT_NE(back, nullptr);
    // The field was never set before encoding, and an absent field comes back as null, not as an
    // empty string.
    EXPECT_EQ(back->ukm, nullptr);
    EXPECT_EQ(ASN1_STRING_cmp(back->psexp, pst->psexp), 0);
    PSKeyTransport_gost_free(back);
    PSKeyTransport_gost_free(pst);
    EVP_PKEY_free(pkey);

    GOST_KEY_AGREEMENT_INFO *info = GOST_KEY_AGREEMENT_INFO_new();
    info->cipher = OBJ_nid2obj(NID_id_Gost28147_89_CryptoPro_A_ParamSet);
    ASN1_OCTET_STRING_set(info->eph_iv, reinterpret_cast<const unsigned char *>("12345678"), 8);
    bytes = der(info, i2d_GOST_KEY_AGREEMENT_INFO);
    p = reinterpret_cast<const unsigned char *>(bytes.data());
    GOST_KEY_AGREEMENT_INFO *info_back = d2i_GOST_KEY_AGREEMENT_INFO(nullptr, &p, static_cast<long>(bytes.size()));
    ASSERT_NE(info_back, nullptr);
    EXPECT_EQ(info_back->ephem_key, nullptr);
    EXPECT_EQ(OBJ_obj2nid(info_back->cipher), NID_id_Gost28147_89_CryptoPro_A_ParamSet);
    GOST_KEY_AGREEMENT_INFO_free(info_back);
    GOST_KEY_AGREEMENT_INFO_free(info);
}

TEST(GostAsn1, CipherParamsHaveTheRfc4357Encoding)
{
    GOST_CIPHER_PARAMS *params = GOST_CIPHER_PARAMS_new();
    ASN1_OCTET_STRING_set(params->iv, reinterpret_cast<const unsigned char *>("\x01\x02\x03\x04\x05\x06\x07\x08"), 8);
    // The constructor has already put an object into this field; it is released before the pointer
    // is overwritten. Objects from OBJ_nid2obj belong to OpenSSL's table for built-in NIDs, so
    // freeing the structure later does not harm them.
    ASN1_OBJECT_free(params->enc_param_set);
    params->enc_param_set = OBJ_nid2obj(NID_id_Gost28147_89_CryptoPro_A_ParamSet);
    std::string bytes = der(params, i2d_GOST_CIPHER_PARAMS);
    // SEQUENCE { OCTET STRING (8), OID 1.2.643.2.2.31.1 }
    const std::string expected("\x30\x13\x04\x08\x01\x02\x03\x04\x05\x06\x07\x08\x06\x07\x2a\x85\x03\x02\x02\x1f\x01",
                               21);
    // The content is 2 + 8 bytes for the OCTET STRING and 2 + 7 for the OID, 19 or 0x13 in all,
    // and with the outer header 21. In the OID, 1.2 packs into 0x2a (40 + 2) and 643 into 0x85
    // 0x03 (5 * 128 + 3).
    EXPECT_EQ(bytes, expected);
    GOST_CIPHER_PARAMS_free(params);
}

}  // namespace
