// RSA and EC keys made on the token, their signatures, decryption and ECDH, checked against
// GnuTLS and nettle.
#include "TestTokenFixture.h"

#include <gmp.h>
#include <gnutls/abstract.h>
#include <gnutls/crypto.h>
#include <nettle/ecc-curve.h>
#include <nettle/ecc.h>

#include <algorithm>
#include <cstring>
#include <vector>

namespace TestToken {
namespace {

using Bytes = std::vector<unsigned char>;

// DER of the object identifier 1.2.840.10045.3.1.7 (NIST P-256).
const Bytes kP256 = {0x06, 0x08, 0x2A, 0x86, 0x48, 0xCE, 0x3D, 0x03, 0x01, 0x07};
// DigestInfo prefix of SHA-256 (RFC 8017, 9.2 note 1).
const Bytes kSha256Prefix = {0x30, 0x31, 0x30, 0x0d, 0x06, 0x09, 0x60, 0x86, 0x48, 0x01,
                             0x65, 0x03, 0x04, 0x02, 0x01, 0x05, 0x00, 0x04, 0x20};

// The datum only borrows the vector's memory, so the vector must outlive it and must not be
// resized while it is in use. The cast is needed because gnutls_datum_t holds a non-const pointer.
gnutls_datum_t datum(const Bytes& bytes) {
    return {const_cast<unsigned char*>(bytes.data()), static_cast<unsigned>(bytes.size())};
}

// Each test runs in one session already logged in as the user. The helpers below work on that
// shared session, so a sign or search operation left open in it would affect the calls that
// follow.
class TestTokenKeys : public TestTokenTest {
protected:
    void SetUp() override {
        TestTokenTest::SetUp();
        session_ = openSession();
        // A fatal failure in SetUp makes GoogleTest skip the test body, so no test goes on without
        // the log-in that its private keys need.
        ASSERT_EQ(login(session_, CKU_USER, kUserPin), CKR_OK);
    }

    // Returns the handles as public, then private. A type other than the RSA one is treated as EC
    // on P-256. A failed generation is recorded but does not stop the test, and the handles then
    // start from 0.
    std::pair<CK_OBJECT_HANDLE, CK_OBJECT_HANDLE> generate(CK_MECHANISM_TYPE type) {
        CK_MECHANISM mechanism{type, nullptr, 0};
        CK_ULONG bits = 2048;
        // The attribute templates store only the addresses of these locals, so they must stay
        // alive until C_GenerateKeyPair returns.
        CK_BBOOL yes = CK_TRUE;
        std::vector<CK_ATTRIBUTE> publicTemplate = {{CKA_VERIFY, &yes, 1}};
        if (type == CKM_RSA_PKCS_KEY_PAIR_GEN)
            publicTemplate.push_back({CKA_MODULUS_BITS, &bits, sizeof bits});
        else
            publicTemplate.push_back({CKA_EC_PARAMS, const_cast<unsigned char*>(kP256.data()), kP256.size()});
        // One private template serves both key types: RSA tests use sign and decrypt, EC tests use
        // sign and derive.
        CK_ATTRIBUTE privateTemplate[] = {{CKA_SIGN, &yes, 1}, {CKA_DECRYPT, &yes, 1}, {CKA_DERIVE, &yes, 1}};
        CK_OBJECT_HANDLE publicKey = 0, privateKey = 0;
        EXPECT_EQ(p11().C_GenerateKeyPair(session_, &mechanism, publicTemplate.data(), publicTemplate.size(),
                                          privateTemplate, 3, &publicKey, &privateKey),
                  CKR_OK);
        return {publicKey, privateKey};
    }

    // Reads in two passes: a null pValue asks for the length, then the same query fills a buffer
    // of that size. Use it only for readable attributes, since a withheld one reports
    // CK_UNAVAILABLE_INFORMATION as its length, which no vector can hold.
    Bytes attribute(CK_OBJECT_HANDLE object, CK_ATTRIBUTE_TYPE type) {
        CK_ATTRIBUTE query{type, nullptr, 0};
        EXPECT_EQ(p11().C_GetAttributeValue(session_, object, &query, 1), CKR_OK);
        Bytes value(query.ulValueLen);
        query.pValue = value.data();
        EXPECT_EQ(p11().C_GetAttributeValue(session_, object, &query, 1), CKR_OK);
        return value;
    }

    // Signs in two passes, as the engine does: a length query, then the real call.
    Bytes sign(CK_OBJECT_HANDLE key, CK_MECHANISM_TYPE type, const Bytes& data) {
        CK_MECHANISM mechanism{type, nullptr, 0};
        // One C_SignInit covers both C_Sign calls, because a length query with a null buffer
        // leaves the operation active and only the call that delivers the signature ends it.
        EXPECT_EQ(p11().C_SignInit(session_, &mechanism, key), CKR_OK);
        CK_ULONG length = 0;
        auto* input = const_cast<unsigned char*>(data.data());
        EXPECT_EQ(p11().C_Sign(session_, input, data.size(), nullptr, &length), CKR_OK);
        Bytes signature(length);
        EXPECT_EQ(p11().C_Sign(session_, input, data.size(), signature.data(), &length), CKR_OK);
        // The length goes in as the buffer's capacity and comes back as the bytes written; the
        // first pass may report more than the signature finally takes.
        signature.resize(length);
        return signature;
    }

    // The uncompressed point inside the public key's DER OCTET STRING.
    Bytes ecPoint(CK_OBJECT_HANDLE publicKey) {
        Bytes der = attribute(publicKey, CKA_EC_POINT);
        // 67 bytes are a tag byte, one length byte and a 65-byte point: 0x04, 32 bytes of x and 32
        // of y. A length of 65 fits the short DER form, which is why skipping exactly two bytes
        // reaches the point.
        EXPECT_EQ(der.size(), 67u);
        return Bytes(der.begin() + 2, der.end());
    }

    CK_SESSION_HANDLE session_ = 0;
    // Stands in for a SHA-256 hash by its size alone; nothing is hashed, as signer and verifier
    // both take the digest itself. The decryption test uses the same bytes as its plaintext.
    Bytes digest_ = Bytes(32, 0x5A);
};

TEST_F(TestTokenKeys, RsaPkcsSignatureVerifiesWithGnuTls) {
    auto [publicKey, privateKey] = generate(CKM_RSA_PKCS_KEY_PAIR_GEN);
    // CKM_RSA_PKCS only pads and signs what it is given, so the caller has to build the
    // DigestInfo: 19 prefix bytes plus 32 digest bytes make 51.
    Bytes digestInfo = kSha256Prefix;
    digestInfo.insert(digestInfo.end(), digest_.begin(), digest_.end());
    Bytes signature = sign(privateKey, CKM_RSA_PKCS, digestInfo);
    // An RSA signature is as long as the modulus: 2048 bits / 8 = 256 bytes.
    ASSERT_EQ(signature.size(), 256u);

    gnutls_pubkey_t key;
    gnutls_pubkey_init(&key);
    Bytes n = attribute(publicKey, CKA_MODULUS), e = attribute(publicKey, CKA_PUBLIC_EXPONENT);
    gnutls_datum_t nd = datum(n), ed = datum(e), hash = datum(digest_), sig = datum(signature);
    ASSERT_EQ(gnutls_pubkey_import_rsa_raw(key, &nd, &ed), 0);
    // GnuTLS gets the bare digest and adds the SHA-256 DigestInfo itself. Success is any
    // non-negative result, so the check is not for equality with 0.
    EXPECT_GE(gnutls_pubkey_verify_hash2(key, GNUTLS_SIGN_RSA_SHA256, 0, &hash, &sig), 0);
    gnutls_pubkey_deinit(key);
}

TEST_F(TestTokenKeys, RsaDecryptsWhatGnuTlsEncrypted) {
    auto [publicKey, privateKey] = generate(CKM_RSA_PKCS_KEY_PAIR_GEN);
    gnutls_pubkey_t key;
    gnutls_pubkey_init(&key);
    Bytes n = attribute(publicKey, CKA_MODULUS), e = attribute(publicKey, CKA_PUBLIC_EXPONENT);
    gnutls_datum_t nd = datum(n), ed = datum(e), plain = datum(digest_), cipher{};
    ASSERT_EQ(gnutls_pubkey_import_rsa_raw(key, &nd, &ed), 0);
    // GnuTLS allocates the ciphertext, and the test owns it until the gnutls_free below.
    ASSERT_EQ(gnutls_pubkey_encrypt_data(key, 0, &plain, &cipher), 0);

    CK_MECHANISM mechanism{CKM_RSA_PKCS, nullptr, 0};
    ASSERT_EQ(p11().C_DecryptInit(session_, &mechanism, privateKey), CKR_OK);
    // A plaintext is always shorter than the 256-byte modulus, so this buffer suffices without a
    // length query. The call then lowers length to the real size, 32 here.
    Bytes output(256);
    CK_ULONG length = output.size();
    ASSERT_EQ(p11().C_Decrypt(session_, cipher.data, cipher.size, output.data(), &length), CKR_OK);
    output.resize(length);
    EXPECT_EQ(output, digest_);
    gnutls_free(cipher.data);
    gnutls_pubkey_deinit(key);
}

TEST_F(TestTokenKeys, PrivateValuesOfAGeneratedKeyAreSensitive) {
    auto [publicKey, privateKey] = generate(CKM_RSA_PKCS_KEY_PAIR_GEN);
    CK_ATTRIBUTE query{CKA_PRIVATE_EXPONENT, nullptr, 0};
    // Even a query for the length alone is refused. The modulus read on the next line shows that
    // the refusal concerns the private value and not the whole private key object.
    EXPECT_EQ(p11().C_GetAttributeValue(session_, privateKey, &query, 1), CKR_ATTRIBUTE_SENSITIVE);
    EXPECT_EQ(attribute(privateKey, CKA_MODULUS), attribute(publicKey, CKA_MODULUS));
}

TEST_F(TestTokenKeys, EcdsaSignatureIsRAndSAndVerifiesWithGnuTls) {
    auto [publicKey, privateKey] = generate(CKM_EC_KEY_PAIR_GEN);
    Bytes signature = sign(privateKey, CKM_ECDSA, digest_);
    // The token returns r and s side by side, each padded to 32 bytes, with no DER around them.
    ASSERT_EQ(signature.size(), 64u);
    Bytes point = ecPoint(publicKey);
    // Byte 0 of the point is the 0x04 format marker, so x takes bytes 1 to 32 and y bytes 33 to
    // 64.
    Bytes x(point.begin() + 1, point.begin() + 33), y(point.begin() + 33, point.end());
    Bytes r(signature.begin(), signature.begin() + 32), s(signature.begin() + 32, signature.end());
    gnutls_datum_t xd = datum(x), yd = datum(y), rd = datum(r), sd = datum(s), hash = datum(digest_), der{};
    // GnuTLS verifies ECDSA signatures in DER form, so the two halves are wrapped first. The call
    // allocates der.data, which is freed at the end.
    ASSERT_EQ(gnutls_encode_rs_value(&der, &rd, &sd), 0);
    gnutls_pubkey_t key;
    gnutls_pubkey_init(&key);
    ASSERT_EQ(gnutls_pubkey_import_ecc_raw(key, GNUTLS_ECC_CURVE_SECP256R1, &xd, &yd), 0);
    EXPECT_GE(gnutls_pubkey_verify_hash2(key, GNUTLS_SIGN_ECDSA_SHA256, 0, &hash, &der), 0);
    gnutls_free(der.data);
    gnutls_pubkey_deinit(key);
}

// The x coordinate of k * Q (the token's point), computed with nettle, and the point k * G.
std::pair<Bytes, Bytes> nettleEcdh(const Bytes& tokenPoint) {
    const ecc_curve* curve = nettle_get_secp_256r1();
    mpz_t x, y, k, rx, ry;
    mpz_inits(x, y, k, rx, ry, nullptr);
    // The arguments 1, 1 mean most significant word first and one byte per word, so the 32 bytes
    // are read as a big-endian number.
    mpz_import(x, 32, 1, 1, 0, 0, tokenPoint.data() + 1);
    mpz_import(y, 32, 1, 1, 0, 0, tokenPoint.data() + 33);
    // The peer's private scalar is fixed to keep the result repeatable. It must lie between 1 and
    // the group order; its first byte 1f keeps it below the P-256 order, which starts with ff.
    mpz_set_str(k, "1f2e3d4c5b6a79881f2e3d4c5b6a79881f2e3d4c5b6a79881f2e3d4c5b6a7988", 16);
    ecc_point q, shared, peer;
    ecc_scalar scalar;
    ecc_point_init(&q, curve);
    ecc_point_init(&shared, curve);
    ecc_point_init(&peer, curve);
    ecc_scalar_init(&scalar, curve);
    // Nettle returns 0 for coordinates that are not on the curve, so this also checks the point
    // the token exported.
    EXPECT_EQ(ecc_point_set(&q, x, y), 1);
    ecc_scalar_set(&scalar, k);
    ecc_point_mul(&shared, &scalar, &q);
    ecc_point_mul_g(&peer, &scalar);
    auto exportCoordinate = [](mpz_t value) {
        Bytes bytes(32);
        std::size_t count = 0;
        // mpz_export drops leading zero bytes, so the number is written right-aligned into a
        // zeroed buffer. A 248-bit value takes (248 + 7) / 8 = 31 bytes and starts at offset 32 -
        // 31 = 1, leaving byte 0 as zero.
        mpz_export(bytes.data() + 32 - (mpz_sizeinbase(value, 2) + 7) / 8, &count, 1, 1, 0, 0, value);
        return bytes;
    };
    ecc_point_get(&shared, rx, ry);
    Bytes secret = exportCoordinate(rx);
    // rx and ry are reused here, which is possible because the secret was already copied out of
    // rx.
    ecc_point_get(&peer, rx, ry);
    Bytes peerPoint{0x04};
    for (Bytes part : {exportCoordinate(rx), exportCoordinate(ry)}) peerPoint.insert(peerPoint.end(), part.begin(), part.end());
    ecc_point_clear(&q);
    ecc_point_clear(&shared);
    ecc_point_clear(&peer);
    ecc_scalar_clear(&scalar);
    mpz_clears(x, y, k, rx, ry, nullptr);
    return {secret, peerPoint};
}

TEST_F(TestTokenKeys, EcdhDeriveMatchesNettle) {
    auto [publicKey, privateKey] = generate(CKM_EC_KEY_PAIR_GEN);
    auto [expected, peerPoint] = nettleEcdh(ecPoint(publicKey));
    // CKD_NULL asks for the raw x coordinate with no derivation function, which is what nettleEcdh
    // returns. The parameters point into peerPoint, so it must live until C_DeriveKey returns.
    CK_ECDH1_DERIVE_PARAMS params{CKD_NULL, 0, nullptr, peerPoint.size(), peerPoint.data()};
    CK_MECHANISM mechanism{CKM_ECDH1_DERIVE, &params, sizeof params};
    CK_OBJECT_CLASS secretClass = CKO_SECRET_KEY;
    CK_KEY_TYPE generic = CKK_GENERIC_SECRET;
    CK_BBOOL yes = CK_TRUE, no = CK_FALSE;
    // The derived key is extractable and not sensitive, because otherwise CKA_VALUE could not be
    // read back for the comparison.
    CK_ATTRIBUTE keyTemplate[] = {{CKA_CLASS, &secretClass, sizeof secretClass}, {CKA_TOKEN, &no, 1},
                                  {CKA_PRIVATE, &yes, 1}, {CKA_KEY_TYPE, &generic, sizeof generic},
                                  {CKA_EXTRACTABLE, &yes, 1}, {CKA_SENSITIVE, &no, 1}};
    CK_OBJECT_HANDLE derived = 0;
    ASSERT_EQ(p11().C_DeriveKey(session_, &mechanism, privateKey, keyTemplate, 6, &derived), CKR_OK);
    EXPECT_EQ(attribute(derived, CKA_VALUE), expected);
}

TEST_F(TestTokenKeys, RandomBytesRepeatTheTokensPattern) {
    auto token = tokenJson();
    token["random_pattern"] = {{"hex", "a5c3"}};
    ASSERT_EQ(control().insert_token(1, token.dump().c_str()), 0) << control().last_error();
    CK_SESSION_HANDLE other = openSession(1);
    // An odd length makes the two-byte pattern end halfway: a5 c3, a5 c3, a5.
    Bytes bytes(5);
    ASSERT_EQ(p11().C_GenerateRandom(other, bytes.data(), bytes.size()), CKR_OK);
    EXPECT_EQ(bytes, Bytes({0xa5, 0xc3, 0xa5, 0xc3, 0xa5}));
    // Drawing bytes leaves the configured pattern as it was in the token's state.
    EXPECT_EQ(tokenState(1)["random_pattern"], token["random_pattern"]);
}

// Every byte of the buffer is written: each draw goes into a buffer filled with a known byte, and
// a place that kept that byte in every draw was never written (a random byte keeps it by a chance
// of 1 in 256 a draw). The draws differ from one another as wholes.
TEST_F(TestTokenKeys, RandomBytesFillTheBuffer) {
    constexpr unsigned char kFill = 0x5a;
    // With eight draws, a place that is written with random bytes keeps the fill throughout with a
    // chance of 1 in 256^8, or 2^-64.
    constexpr std::size_t kLength = 33, kDraws = 8;
    std::vector<Bytes> draws;
    std::vector<bool> written(kLength, false);
    for (std::size_t draw = 0; draw < kDraws; ++draw) {
        Bytes bytes(kLength, kFill);
        ASSERT_EQ(p11().C_GenerateRandom(session_, bytes.data(), bytes.size()), CKR_OK);
        for (std::size_t place = 0; place < kLength; ++place)
            written[place] = written[place] || bytes[place] != kFill;
        EXPECT_EQ(std::count(draws.begin(), draws.end(), bytes), 0)
            << "draw " << draw << " repeats an earlier one";
        draws.push_back(bytes);
    }
    for (std::size_t place = 0; place < kLength; ++place)
        EXPECT_TRUE(written[place]) << "byte " << place << " kept the fill in every draw";
}

}  // namespace
}  // namespace TestToken
