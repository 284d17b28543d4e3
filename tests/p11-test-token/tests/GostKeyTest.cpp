// GOST R 34.10-2012 keys made on the token: signatures checked by libgcrypt, VKO and KEG checked
// on both sides and against the published examples, digests against the published vectors.
#include "TestTokenFixture.h"

#include <gcrypt.h>

#include <algorithm>
#include <cstring>
#include <fstream>
#include <random>
#include <vector>

namespace TestToken {
namespace {

using Bytes = std::vector<unsigned char>;

// CK_GOSTR3410_DERIVE_PARAMS of PKCS#11 2.40.
struct GostParams {
    // Passed to C_DeriveKey as raw memory, so field order and types are part of the interface. The
    // struct holds pointers only; the buffers must outlive the call.
    CK_ULONG kdf;
    CK_BYTE_PTR pPublicData;
    CK_ULONG ulPublicDataLen;
    CK_BYTE_PTR pUKM;
    CK_ULONG ulUKMLen;
};

// DER object identifiers of the parameter sets.
const Bytes kCryptoProA = {0x06, 0x07, 0x2A, 0x85, 0x03, 0x02, 0x02, 0x23, 0x01};
const Bytes kTc26_512A = {0x06, 0x09, 0x2A, 0x85, 0x03, 0x07, 0x01, 0x02, 0x01, 0x02, 0x01};
// Serves solely as a set that key generation has to refuse.
const Bytes kTc26_256A = {0x06, 0x09, 0x2A, 0x85, 0x03, 0x07, 0x01, 0x02, 0x01, 0x01, 0x01};
const Bytes kStreebog256 = {0x06, 0x08, 0x2A, 0x85, 0x03, 0x07, 0x01, 0x01, 0x02, 0x02};
const Bytes kStreebog512 = {0x06, 0x08, 0x2A, 0x85, 0x03, 0x07, 0x01, 0x01, 0x02, 0x03};

Bytes fromHex(const std::string& text) {
    Bytes bytes;
    // Reads two digits at a time and ignores an odd last digit, so "0a1" gives the single byte
    // 0x0A. A pair that does not start with a number makes std::stoi throw.
    for (std::size_t i = 0; i + 1 < text.size(); i += 2) bytes.push_back(std::stoi(text.substr(i, 2), nullptr, 16));
    return bytes;
}

// Works on a copy, leaving the caller's bytes as they were. It bridges the little-endian values of
// the token and the big-endian numbers of libgcrypt and some vectors.
Bytes reversed(Bytes bytes) {
    std::reverse(bytes.begin(), bytes.end());
    return bytes;
}

Bytes concat(Bytes first, const Bytes& second) {
    first.insert(first.end(), second.begin(), second.end());
    return first;
}

// Parses the file anew on each call. If it can't be opened, the parser gets no input and throws,
// which fails the calling test.
nlohmann::json vectors() {
    std::ifstream file(VECTORS_JSON);
    return nlohmann::json::parse(file);
}

std::string hex(const Bytes& bytes) {
    static const char digits[] = "0123456789abcdef";
    std::string text;
    // Lower-case digits matter, because results are compared as text with the strings in the
    // vector file: 0x3C must become "3c".
    for (unsigned char byte : bytes) text += {digits[byte >> 4], digits[byte & 0xF]};
    return text;
}

Bytes libgcryptDigest(int algorithm, const Bytes& data) {
    Bytes digest(gcry_md_get_algo_dlen(algorithm));
    gcry_md_hash_buffer(algorithm, digest.data(), data.data(), data.size());
    return digest;
}

// libgcrypt's verdict on a token signature s || r (big-endian) of a GOST little-endian digest
// under the public key x || y (little-endian).
bool libgcryptVerifies(const char* curve, const Bytes& publicValue, const Bytes& digest, const Bytes& signature) {
    // Both coordinates have equal length, so a 64-byte public value splits into x at bytes 0 to 31
    // and y at bytes 32 to 63.
    std::size_t size = publicValue.size() / 2;
    // 0x04 marks an uncompressed point, followed by big-endian x and y. Each half is reversed
    // separately; reversing the whole value would swap the coordinates.
    Bytes q = {0x04};
    q = concat(q, reversed(Bytes(publicValue.begin(), publicValue.begin() + static_cast<long>(size))));
    q = concat(q, reversed(Bytes(publicValue.begin() + static_cast<long>(size), publicValue.end())));
    Bytes be = reversed(digest);
    gcry_sexp_t pub = nullptr, sig = nullptr, hash = nullptr;
    // Each %b consumes an int length and then a pointer, so the sizes must be cast to int to match
    // the variable arguments.
    EXPECT_EQ(gcry_sexp_build(&pub, nullptr, "(public-key (ecc (curve %s) (q %b)))", curve, int(q.size()), q.data()),
              0);
    EXPECT_EQ(gcry_sexp_build(&hash, nullptr, "(data (flags gost) (value %b))", int(be.size()), be.data()), 0);
    // r is the second half of the signature and s the first: for a 256-bit key, r starts at byte
    // 32. Neither is reversed, as the token already returns them big-endian.
    EXPECT_EQ(gcry_sexp_build(&sig, nullptr, "(sig-val (gost (r %b) (s %b)))", int(size), signature.data() + size,
                              int(size), signature.data()),
              0);
    // Every libgcrypt error counts as "not valid", including one for a malformed expression, so a
    // false result alone doesn't prove that the signature was examined.
    bool valid = gcry_pk_verify(sig, hash, pub) == 0;
    gcry_sexp_release(sig);
    gcry_sexp_release(hash);
    gcry_sexp_release(pub);
    return valid;
}

// Ties together the token's and libgcrypt's description of one key type. paramSet and
// libgcryptCurve must denote the same curve or no signature will verify. size is the length of one
// coordinate and of the digest to sign; public values and signatures are twice as long.
struct KeyKind {
    const char* name;
    CK_MECHANISM_TYPE generation;
    CK_KEY_TYPE keyType;
    Bytes paramSet, digestParams;
    std::size_t size;
    const char* libgcryptCurve;
};
const KeyKind kGost256{"256", CKM_GOSTR3410_KEY_PAIR_GEN, CKK_GOSTR3410, kCryptoProA, kStreebog256, 32,
                       "GOST2001-CryptoPro-A"};
const KeyKind kGost512{"512", PTT_CKM_GOSTR3410_512_KEY_PAIR_GEN, PTT_CKK_GOSTR3410_512, kTc26_512A, kStreebog512, 64,
                       "GOST2012-512-tc26-A"};

class GostTokenKeys : public TestTokenTest {
protected:
    void SetUp() override {
        // This call also initializes libgcrypt, so it has to precede the other uses of the
        // library. The base SetUp must likewise run before a session is opened.
        ASSERT_NE(gcry_check_version(nullptr), nullptr);
        TestTokenTest::SetUp();
        session_ = openSession();
        ASSERT_EQ(login(session_, CKU_USER, kUserPin), CKR_OK);
    }

    // Returns the module's code instead of asserting, so that tests can also expect a refusal.
    CK_RV tryGenerate(CK_MECHANISM_TYPE type, const Bytes& paramSet, const Bytes& digestParams,
                      CK_OBJECT_HANDLE& publicKey, CK_OBJECT_HANDLE& privateKey) {
        CK_MECHANISM mechanism{type, nullptr, 0};
        CK_BBOOL yes = CK_TRUE;
        CK_ATTRIBUTE publicTemplate[] = {
            {CKA_VERIFY, &yes, 1},
            {CKA_GOSTR3410_PARAMS, const_cast<unsigned char*>(paramSet.data()), paramSet.size()},
            {CKA_GOSTR3411_PARAMS, const_cast<unsigned char*>(digestParams.data()), digestParams.size()}};
        CK_ATTRIBUTE privateTemplate[] = {{CKA_SIGN, &yes, 1}, {CKA_DERIVE, &yes, 1}};
        // An empty paramSet shortens the public template to its first attribute. Both parameter
        // attributes are then left out, whatever digestParams holds, which is how a test produces
        // an incomplete template.
        return p11().C_GenerateKeyPair(session_, &mechanism, publicTemplate, paramSet.empty() ? 1 : 3,
                                       privateTemplate, 2, &publicKey, &privateKey);
    }

    // The pair holds the public key first and the private key second. Tests sign and derive with
    // .second and take the peer's value from .first.
    std::pair<CK_OBJECT_HANDLE, CK_OBJECT_HANDLE> generate(const KeyKind& kind) {
        CK_OBJECT_HANDLE publicKey = 0, privateKey = 0;
        EXPECT_EQ(tryGenerate(kind.generation, kind.paramSet, kind.digestParams, publicKey, privateKey), CKR_OK);
        return {publicKey, privateKey};
    }

    CK_RV readAttribute(CK_OBJECT_HANDLE object, CK_ATTRIBUTE_TYPE type, Bytes& value) {
        // A null pValue asks for the length; the second call fills the resized buffer. If the
        // length query fails, its code is returned and value stays unchanged, which lets tests see
        // CKR_ATTRIBUTE_SENSITIVE.
        CK_ATTRIBUTE query{type, nullptr, 0};
        if (CK_RV rv = p11().C_GetAttributeValue(session_, object, &query, 1)) return rv;
        value.resize(query.ulValueLen);
        query.pValue = value.data();
        return p11().C_GetAttributeValue(session_, object, &query, 1);
    }

    Bytes attribute(CK_OBJECT_HANDLE object, CK_ATTRIBUTE_TYPE type) {
        Bytes value;
        EXPECT_EQ(readAttribute(object, type, value), CKR_OK);
        return value;
    }

    // One C_SignInit serves both C_Sign calls, because a length query leaves the operation active.
    // The data is taken by value since C_Sign wants a non-const pointer.
    Bytes sign(CK_MECHANISM_TYPE type, CK_OBJECT_HANDLE key, Bytes data) {
        CK_MECHANISM mechanism{type, nullptr, 0};
        EXPECT_EQ(p11().C_SignInit(session_, &mechanism, key), CKR_OK);
        CK_ULONG length = 0;
        EXPECT_EQ(p11().C_Sign(session_, data.data(), data.size(), nullptr, &length), CKR_OK);
        Bytes signature(length);
        EXPECT_EQ(p11().C_Sign(session_, data.data(), data.size(), signature.data(), &length), CKR_OK);
        signature.resize(length);
        return signature;
    }

    // The parameter is untyped because the derive mechanisms tested here take different layouts: a
    // packed byte string or one of two structs.
    CK_RV tryDerive(CK_MECHANISM_TYPE type, void* parameter, CK_ULONG parameterLength, CK_OBJECT_HANDLE key,
                    Bytes& value) {
        CK_MECHANISM mechanism{type, parameter, parameterLength};
        CK_OBJECT_CLASS secretClass = CKO_SECRET_KEY;
        CK_BBOOL no = CK_FALSE;
        CK_ATTRIBUTE keyTemplate[] = {{CKA_CLASS, &secretClass, sizeof secretClass}, {CKA_TOKEN, &no, 1}};
        CK_OBJECT_HANDLE derived = 0;
        if (CK_RV rv = p11().C_DeriveKey(session_, &mechanism, key, keyTemplate, 2, &derived)) return rv;
        // Kept so that a test can check the new key's other attributes after comparing its value.
        // A refused derivation leaves the handle of the previous one.
        derived_ = derived;
        return readAttribute(derived, CKA_VALUE, value);
    }

    // The 2012 derive's parameter: kdf, peer key and UKM, lengths as 32-bit little-endian numbers.
    static Bytes vko2012Parameter(const Bytes& peer, const Bytes& ukm) {
        // Writes the lowest byte first: 64 becomes 40 00 00 00 in hex.
        auto number = [](std::size_t value) {
            return Bytes{static_cast<unsigned char>(value), static_cast<unsigned char>(value >> 8),
                         static_cast<unsigned char>(value >> 16), static_cast<unsigned char>(value >> 24)};
        };
        // A 64-byte peer key with an 8-byte UKM gives 4 + 4 + 64 + 4 + 8 = 84 bytes. The UKM comes
        // last, so cutting the end of the string shortens the UKM without touching its stated
        // length.
        return concat(concat(concat(concat(number(1), number(peer.size())), peer), number(ukm.size())), ukm);
    }

    Bytes vko2012(CK_OBJECT_HANDLE key, const Bytes& peer, const Bytes& ukm) {
        Bytes parameter = vko2012Parameter(peer, ukm), value;
        EXPECT_EQ(tryDerive(PTT_CKM_GOSTR3410_2012_DERIVE, parameter.data(), parameter.size(), key, value), CKR_OK);
        return value;
    }

    // The UKM travels in the shared-data fields of the ECDH structure. Peer and UKM are taken by
    // value to give the structure writable buffers that live through the call.
    CK_RV keg(CK_OBJECT_HANDLE key, Bytes peer, Bytes ukm, Bytes& value) {
        CK_ECDH1_DERIVE_PARAMS params{CKD_NULL, ukm.size(), ukm.data(), peer.size(), peer.data()};
        return tryDerive(PTT_CKM_GOSTR3410_KEG, &params, sizeof params, key, value);
    }

    // Places a known private key on the token, which the published examples need because generated
    // keys differ. The value must be little-endian; callers with a big-endian number reverse it
    // first.
    CK_OBJECT_HANDLE addPrivateKey(const KeyKind& kind, const Bytes& value) {
        return addObject({{"class", CKO_PRIVATE_KEY},
                          {"key_type", kind.keyType},
                          {"derive", true},
                          {"sign", true},
                          {"gostr3410_params", {{"hex", hex(kind.paramSet)}}},
                          {"gostr3411_params", {{"hex", hex(kind.digestParams)}}},
                          {"value", {{"hex", hex(value)}}}});
    }

    CK_SESSION_HANDLE session_ = 0;
    CK_OBJECT_HANDLE derived_ = 0;
    // The fixed seed gives each test the same byte sequence on every run. The keys don't come from
    // this generator, so it does not make them repeatable.
    std::mt19937 random_{7};
    Bytes randomBytes(std::size_t count) {
        Bytes bytes(count);
        for (auto& byte : bytes) byte = static_cast<unsigned char>(random_());
        return bytes;
    }
};

TEST_F(GostTokenKeys, DigestsMatchThePublishedVectors) {
    const std::pair<const char*, CK_MECHANISM_TYPE> sets[] = {
        {"streebog256", PTT_CKM_GOSTR3411_12_256},
        {"streebog512", PTT_CKM_GOSTR3411_12_512},
        {"gostr3411_94_cryptopro", CKM_GOSTR3411},
    };
    auto all = vectors();
    for (const auto& [set, type] : sets) {
        for (const auto& vector : all[set]) {
            SCOPED_TRACE(std::string(set) + " " + vector.value("name", ""));
            Bytes message = fromHex(vector["message"]), expected = fromHex(vector["digest"]);
            CK_MECHANISM mechanism{type, nullptr, 0};
            ASSERT_EQ(p11().C_DigestInit(session_, &mechanism), CKR_OK);
            CK_ULONG length = 0;
            ASSERT_EQ(p11().C_Digest(session_, message.data(), message.size(), nullptr, &length), CKR_OK);
            ASSERT_EQ(length, expected.size());
            // One byte too small on purpose, 31 for a 32-byte digest. The operation has to survive
            // both the length query and this refusal, because C_DigestInit is not called again
            // before the final call.
            Bytes digest(length - 1);
            length = digest.size();
            ASSERT_EQ(p11().C_Digest(session_, message.data(), message.size(), digest.data(), &length),
                      CKR_BUFFER_TOO_SMALL);
            // Relies on the refused call having stored the needed size in length.
            digest.resize(length);
            ASSERT_EQ(p11().C_Digest(session_, message.data(), message.size(), digest.data(), &length), CKR_OK);
            EXPECT_EQ(digest, expected);
        }
    }
    CK_MECHANISM sha{CKM_SHA256, nullptr, 0};
    EXPECT_EQ(p11().C_DigestInit(session_, &sha), CKR_MECHANISM_INVALID);
    CK_ULONG length = 64;
    Bytes digest(64);
    // Shows that neither the last finished digest nor the refused C_DigestInit left an operation
    // active. The 64-byte buffer fits each digest tested above, so its size can't be the reason
    // for the error.
    EXPECT_EQ(p11().C_Digest(session_, nullptr, 0, digest.data(), &length), CKR_OPERATION_NOT_INITIALIZED);
}

TEST_F(GostTokenKeys, GeneratedKeysCarryParametersAndLittleEndianValues) {
    for (const KeyKind* kind : {&kGost256, &kGost512}) {
        SCOPED_TRACE(kind->name);
        auto [publicKey, privateKey] = generate(*kind);
        // The public value holds both coordinates: 64 bytes for the 256-bit kind, 128 for the
        // 512-bit kind.
        EXPECT_EQ(attribute(publicKey, CKA_VALUE).size(), 2 * kind->size);
        Bytes keyType = attribute(privateKey, CKA_KEY_TYPE);
        CK_KEY_TYPE type = 0;
        // Attributes arrive as plain bytes, so the number is copied into a properly typed variable
        // before it is compared.
        std::memcpy(&type, keyType.data(), sizeof type);
        EXPECT_EQ(type, kind->keyType);
        EXPECT_EQ(attribute(privateKey, CKA_GOSTR3410_PARAMS), kind->paramSet);
        EXPECT_EQ(attribute(privateKey, CKA_GOSTR3411_PARAMS), kind->digestParams);
        Bytes secret;
        EXPECT_EQ(readAttribute(privateKey, CKA_VALUE, secret), CKR_ATTRIBUTE_SENSITIVE);
    }
}

TEST_F(GostTokenKeys, GenerationRefusesParameterSetsItCannotServe) {
    struct Case {
        CK_MECHANISM_TYPE mechanism;
        Bytes paramSet;
        CK_RV expected;
    } cases[] = {
        {CKM_GOSTR3410_KEY_PAIR_GEN, kTc26_512A, CKR_DOMAIN_PARAMS_INVALID},
        {PTT_CKM_GOSTR3410_512_KEY_PAIR_GEN, kCryptoProA, CKR_DOMAIN_PARAMS_INVALID},
        {CKM_GOSTR3410_KEY_PAIR_GEN, kTc26_256A, CKR_DOMAIN_PARAMS_INVALID},  // a curve nettle lacks
        {CKM_GOSTR3410_KEY_PAIR_GEN, {}, CKR_TEMPLATE_INCOMPLETE},
    };
    // The digest parameters are the same in all cases; the expected code follows from how
    // mechanism and parameter set combine. The last case passes an empty set, so its template
    // lacks the parameters altogether.
    for (const auto& c : cases) {
        CK_OBJECT_HANDLE publicKey = 0, privateKey = 0;
        EXPECT_EQ(tryGenerate(c.mechanism, c.paramSet, kStreebog256, publicKey, privateKey), c.expected);
    }
}

TEST_F(GostTokenKeys, SignaturesVerifyWithLibgcrypt) {
    struct Case {
        const KeyKind& kind;
        CK_MECHANISM_TYPE mechanism;
        int hashFirst;  // libgcrypt's digest of the data, or 0 when the data is the digest
    } cases[] = {
        {kGost256, CKM_GOSTR3410, 0},
        {kGost512, PTT_CKM_GOSTR3410_512, 0},
        {kGost256, PTT_CKM_GOSTR3410_WITH_GOSTR3411_12_256, GCRY_MD_STRIBOG256},
        {kGost512, PTT_CKM_GOSTR3410_WITH_GOSTR3411_12_512, GCRY_MD_STRIBOG512},
        {kGost256, CKM_GOSTR3410_WITH_GOSTR3411, GCRY_MD_GOSTR3411_CP},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.mechanism);
        auto [publicKey, privateKey] = generate(c.kind);
        // Mechanisms that hash take a message of free length, here 256 bytes. The others sign the
        // data as the digest, which must be exactly 32 or 64 bytes for its key.
        Bytes data = randomBytes(c.hashFirst ? 256 : c.kind.size);
        Bytes signature = sign(c.mechanism, privateKey, data);
        ASSERT_EQ(signature.size(), 2 * c.kind.size);
        // Hashing again with libgcrypt means that a wrong digest in the token fails the test as
        // surely as a wrong signature.
        Bytes digest = c.hashFirst ? libgcryptDigest(c.hashFirst, data) : data;
        Bytes publicValue = attribute(publicKey, CKA_VALUE);
        EXPECT_TRUE(libgcryptVerifies(c.kind.libgcryptCurve, publicValue, digest, signature));
        // Changes one bit in the s half. The check that follows guards against a verifier that
        // accepts everything, which would make the positive check worthless.
        signature[3] ^= 0x01;
        EXPECT_FALSE(libgcryptVerifies(c.kind.libgcryptCurve, publicValue, digest, signature));
    }
}

TEST_F(GostTokenKeys, SignatureLengthQueriesKeepTheOperationAsRealModulesDo) {
    auto [publicKey, privateKey] = generate(kGost512);
    CK_MECHANISM mechanism{PTT_CKM_GOSTR3410_512, nullptr, 0};
    // A 512-bit key's signature takes 128 bytes, so 127 is the largest buffer that must still be
    // refused.
    Bytes digest = randomBytes(64), signature(127);
    ASSERT_EQ(p11().C_SignInit(session_, &mechanism, privateKey), CKR_OK);
    CK_ULONG length = 0;
    EXPECT_EQ(p11().C_Sign(session_, digest.data(), digest.size(), nullptr, &length), CKR_OK);
    EXPECT_EQ(length, 128u);
    length = signature.size();
    EXPECT_EQ(p11().C_Sign(session_, digest.data(), digest.size(), signature.data(), &length), CKR_BUFFER_TOO_SMALL);
    // A finish without a length pointer is refused and, as on real modules, leaves the operation active.
    EXPECT_EQ(p11().C_Sign(session_, digest.data(), digest.size(), nullptr, nullptr), CKR_ARGUMENTS_BAD);
    // The refusal to start a second operation is the evidence that the first one is still active
    // after three calls that produced no signature.
    EXPECT_EQ(p11().C_SignInit(session_, &mechanism, privateKey), CKR_OPERATION_ACTIVE);
    signature.resize(128);
    length = signature.size();
    EXPECT_EQ(p11().C_Sign(session_, digest.data(), digest.size(), signature.data(), &length), CKR_OK);
    EXPECT_TRUE(libgcryptVerifies(kGost512.libgcryptCurve, attribute(publicKey, CKA_VALUE), digest, signature));
    // A digest of the wrong size ends the operation.
    ASSERT_EQ(p11().C_SignInit(session_, &mechanism, privateKey), CKR_OK);
    EXPECT_EQ(p11().C_Sign(session_, digest.data(), 32, signature.data(), &length), CKR_DATA_LEN_RANGE);
    // Success here proves that the operation is gone; had it survived the length error, the answer
    // would be CKR_OPERATION_ACTIVE as above.
    EXPECT_EQ(p11().C_SignInit(session_, &mechanism, privateKey), CKR_OK);
}

TEST_F(GostTokenKeys, SignMechanismsTakeOnlyTheirKeySize) {
    auto keys256 = generate(kGost256);
    auto keys512 = generate(kGost512);
    CK_MECHANISM sign256{CKM_GOSTR3410, nullptr, 0}, sign512{PTT_CKM_GOSTR3410_512, nullptr, 0};
    // The mismatch must be reported when the operation starts, before any data is passed.
    EXPECT_EQ(p11().C_SignInit(session_, &sign256, keys512.second), CKR_KEY_TYPE_INCONSISTENT);
    EXPECT_EQ(p11().C_SignInit(session_, &sign512, keys256.second), CKR_KEY_TYPE_INCONSISTENT);
}

TEST_F(GostTokenKeys, VkoGivesBothSidesTheSameKey) {
    Bytes ukm = randomBytes(8);
    for (const KeyKind* kind : {&kGost256, &kGost512}) {
        SCOPED_TRACE(kind->name);
        auto a = generate(*kind), b = generate(*kind);
        // Each side combines its own private key with the other's public value and the same UKM,
        // so equal results show that the token treats both roles alike.
        Bytes ab = vko2012(a.second, attribute(b.first, CKA_VALUE), ukm);
        Bytes ba = vko2012(b.second, attribute(a.first, CKA_VALUE), ukm);
        // This derive gives 32 bytes for the 512-bit keys too, unlike KEG, whose result grows to
        // 64.
        EXPECT_EQ(ab.size(), 32u);
        EXPECT_EQ(ab, ba);
        Bytes keyType = attribute(derived_, CKA_KEY_TYPE);
        EXPECT_EQ(keyType, Bytes({0x32, 0, 0, 0, 0, 0, 0, 0}));  // CKK_GOST28147
    }
    // The older mechanism takes a structure instead of the packed string and is tried with 256-bit
    // keys only.
    auto a = generate(kGost256), b = generate(kGost256);
    Bytes peerA = attribute(a.first, CKA_VALUE), peerB = attribute(b.first, CKA_VALUE);
    GostParams params{CKD_NULL, peerB.data(), peerB.size(), ukm.data(), ukm.size()};
    Bytes ab, ba;
    ASSERT_EQ(tryDerive(CKM_GOSTR3410_DERIVE, &params, sizeof params, a.second, ab), CKR_OK);
    params = {CKD_NULL, peerA.data(), peerA.size(), ukm.data(), ukm.size()};
    ASSERT_EQ(tryDerive(CKM_GOSTR3410_DERIVE, &params, sizeof params, b.second, ba), CKR_OK);
    EXPECT_EQ(ab.size(), 32u);
    EXPECT_EQ(ab, ba);
}

TEST_F(GostTokenKeys, VkoMatchesRfc7836) {
    auto vector = vectors()["vko_gostr3410_2012_256"][0];
    // A fixed private key and peer value replace generated ones, so the result can be compared
    // with the published key. Both are already little-endian in the file and need no reversal.
    CK_OBJECT_HANDLE key = addPrivateKey(kGost512, fromHex(vector["private_key_a_le"]));
    EXPECT_EQ(hex(vko2012(key, fromHex(vector["public_key_b_le"]), fromHex(vector["ukm"]))), vector["kek"]);
}

TEST_F(GostTokenKeys, KegMatchesRfc9189) {
    auto vector = vectors()["tls12_keg_kexp15_magma"][0];
    CK_OBJECT_HANDLE key = addPrivateKey(kGost256, reversed(fromHex(vector["server_private_key_d_s"])));
    // The file holds these numbers big-endian. Each coordinate is reversed before joining, which
    // keeps x ahead of y.
    Bytes peer = concat(reversed(fromHex(vector["ephemeral_public_key_x"])),
                        reversed(fromHex(vector["ephemeral_public_key_y"])));
    Bytes value;
    ASSERT_EQ(keg(key, peer, fromHex(vector["hash_rc_rs"]), value), CKR_OK);
    EXPECT_EQ(hex(value), vector["k_exp_mac_enc"]);
    Bytes keyType = attribute(derived_, CKA_KEY_TYPE);
    CK_KEY_TYPE type = 0;
    std::memcpy(&type, keyType.data(), sizeof type);
    EXPECT_EQ(type, PTT_CKK_KEG);
}

TEST_F(GostTokenKeys, Keg512GivesBothSidesTheSameKey) {
    auto a = generate(kGost512), b = generate(kGost512);
    Bytes ukm = randomBytes(32), ab, ba;
    ASSERT_EQ(keg(a.second, attribute(b.first, CKA_VALUE), ukm, ab), CKR_OK);
    ASSERT_EQ(keg(b.second, attribute(a.first, CKA_VALUE), ukm, ba), CKR_OK);
    // Both halves of the agreement could be equally wrong in length, so the size is checked
    // besides the equality.
    EXPECT_EQ(ab.size(), 64u);
    EXPECT_EQ(ab, ba);
}

TEST_F(GostTokenKeys, DerivationsRefuseBadParameters) {
    auto a = generate(kGost256), b = generate(kGost256);
    Bytes peer = attribute(b.first, CKA_VALUE), offCurve = peer, value;
    // Alters the least significant byte of x while y stays, so the pair no longer describes a
    // point on the curve.
    offCurve[0] ^= 0x01;
    Bytes longUkm = vko2012Parameter(peer, randomBytes(16)), badPoint = vko2012Parameter(offCurve, randomBytes(8));
    Bytes truncated = vko2012Parameter(peer, randomBytes(8));
    // The length field still announces 8 bytes of UKM while 7 remain; the module must notice this
    // rather than read past the end.
    truncated.pop_back();
    for (Bytes* parameter : {&longUkm, &badPoint, &truncated})
        EXPECT_EQ(tryDerive(PTT_CKM_GOSTR3410_2012_DERIVE, parameter->data(), parameter->size(), a.second, value),
                  CKR_MECHANISM_PARAM_INVALID);
    // 23 bytes is too short a UKM for KEG; the agreement test above succeeds with 32.
    EXPECT_EQ(keg(a.second, peer, randomBytes(23), value), CKR_MECHANISM_PARAM_INVALID);
    EXPECT_EQ(tryDerive(PTT_CKM_GOSTR3410_2012_DERIVE, nullptr, 0, a.second, value), CKR_MECHANISM_PARAM_INVALID);
}

TEST_F(GostTokenKeys, TheMechanismListOffersTheGostMechanisms) {
    CK_ULONG count = 0;
    // The first call asks for the count alone, which then sizes the list for the second.
    ASSERT_EQ(p11().C_GetMechanismList(0, nullptr, &count), CKR_OK);
    std::vector<CK_MECHANISM_TYPE> list(count);
    ASSERT_EQ(p11().C_GetMechanismList(0, list.data(), &count), CKR_OK);
    for (CK_MECHANISM_TYPE type : {CKM_GOSTR3410_KEY_PAIR_GEN, PTT_CKM_GOSTR3410_512_KEY_PAIR_GEN, CKM_GOSTR3410,
                                   PTT_CKM_GOSTR3410_512, PTT_CKM_GOSTR3410_WITH_GOSTR3411_12_256,
                                   PTT_CKM_GOSTR3410_WITH_GOSTR3411_12_512, PTT_CKM_GOSTR3410_2012_DERIVE,
                                   PTT_CKM_GOSTR3410_KEG, PTT_CKM_GOSTR3411_12_256, PTT_CKM_GOSTR3411_12_512,
                                   CKM_GOSTR3411})
        EXPECT_NE(std::find(list.begin(), list.end(), type), list.end()) << std::hex << type;
}

}  // namespace
}  // namespace TestToken
