/*
 * Implements GOST key generation, signing, key derivation and hashing on top of nettle and GMP,
 * with keys held as Attributes. A key's CKA_GOSTR3410_PARAMS selects the curve, and its CKA_VALUE
 * holds the number or point in little-endian form. Signing and derivation first rebuild a
 * PrivateKey from the attributes, which fails unless type, curve and value agree. Derivation then
 * unpacks the mechanism parameter, checks that the peer's point lies on the same curve, and runs
 * VKO or the KEG scheme built on it. Small owner types free the GMP and nettle numbers on each
 * return path.
 */
#include "GostMechanisms.h"

#include "p11testtoken/p11_test_token.h"

#include <gmp.h>
#include <nettle/ecc-curve.h>
#include <nettle/ecc.h>
#include <nettle/ecdsa.h>
#include <nettle/gostdsa.h>
#include <nettle/hmac.h>
#include <nettle/nettle-meta.h>
#include <openssl/crypto.h>
#include <openssl/rand.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <memory>

namespace TestToken {
namespace {

// CK_GOSTR3410_DERIVE_PARAMS of PKCS#11 2.40, which p11-kit's header lacks.
struct GostR3410DeriveParams {
    CK_ULONG kdf;  // CK_EC_KDF_TYPE
    CK_BYTE_PTR pPublicData;
    CK_ULONG ulPublicDataLen;
    CK_BYTE_PTR pUKM;
    CK_ULONG ulUKMLen;
};

// The CKA_GOSTR3410_PARAMS values (DER object identifiers) whose curves nettle has.
struct ParamSet {
    Bytes der;
    const ecc_curve* (*curve)();
};
// Entries are compared with the attribute byte for byte, so each needs the complete encoding, and
// its curve must have the size that fitsKeyType expects.
const ParamSet kParamSets[] = {
    // id-GostR3410-2001-CryptoPro-A-ParamSet
    {{0x06, 0x07, 0x2A, 0x85, 0x03, 0x02, 0x02, 0x23, 0x01}, nettle_get_gost_gc256b},
    // id-GostR3410-2001-CryptoPro-XchA-ParamSet, the same curve
    {{0x06, 0x07, 0x2A, 0x85, 0x03, 0x02, 0x02, 0x24, 0x00}, nettle_get_gost_gc256b},
    // id-tc26-gost-3410-2012-256-paramSetB, the same curve
    {{0x06, 0x09, 0x2A, 0x85, 0x03, 0x07, 0x01, 0x02, 0x01, 0x01, 0x02}, nettle_get_gost_gc256b},
    // id-tc26-gost-3410-2012-512-paramSetA
    {{0x06, 0x09, 0x2A, 0x85, 0x03, 0x07, 0x01, 0x02, 0x01, 0x02, 0x01}, nettle_get_gost_gc512a},
};

void drawRandom(void*, std::size_t length, uint8_t* buffer) {
    // Without random bytes no key or signature can be made safely; a test module may stop here.
    if (RAND_bytes(buffer, static_cast<int>(length)) != 1) std::abort();
}

// Owns one GMP number. Copying is deleted because two owners would clear the same memory twice.
struct Mpz {
    Mpz() { mpz_init(value); }
    explicit Mpz(const unsigned char* littleEndian, std::size_t length) {
        mpz_init(value);
        // The arguments mean: least significant byte first, one byte per word, no unused bits.
        mpz_import(value, length, -1, 1, 0, 0, littleEndian);
    }
    ~Mpz() { mpz_clear(value); }
    Mpz(const Mpz&) = delete;
    Mpz& operator=(const Mpz&) = delete;
    mpz_t value;
};

// Pads with zeros up to width: 0x0102 in four bytes is 02 01 00 00. A number that does not fit
// gives an empty result.
Bytes littleEndian(const mpz_t number, std::size_t width) {
    Bytes bytes(width, 0);
    // Must come before the export, which writes as many bytes as the number needs and would run
    // past the buffer.
    if ((mpz_sizeinbase(number, 2) + 7) / 8 > width) return {};
    std::size_t written = 0;
    mpz_export(bytes.data(), &written, -1, 1, 0, 0, number);
    return bytes;
}

Bytes bigEndian(const mpz_t number, std::size_t width) {
    Bytes bytes = littleEndian(number, width);
    std::reverse(bytes.begin(), bytes.end());
    return bytes;
}

// Rounds up to whole bytes: 256 bits give 32, 512 bits give 64.
std::size_t byteSize(const ecc_curve* curve) { return (ecc_bit_size(curve) + 7) / 8; }

// Null means that the attribute is missing or names a set outside the table; callers must test for
// it before using the curve.
const ecc_curve* curveOf(const Attributes& key) {
    const Bytes* params = key.find(CKA_GOSTR3410_PARAMS);
    if (!params) return nullptr;
    for (const auto& set : kParamSets)
        if (set.der == *params) return set.curve();
    return nullptr;
}

// PTT_CKK_GOSTR3410_512 needs a 64-byte curve; any other type is held to 32 bytes.
bool fitsKeyType(const ecc_curve* curve, CK_KEY_TYPE type) {
    return byteSize(curve) == (type == PTT_CKK_GOSTR3410_512 ? 64u : 32u);
}

struct Point {
    explicit Point(const ecc_curve* curve) { ecc_point_init(&point, curve); }
    ~Point() { ecc_point_clear(&point); }
    Point(const Point&) = delete;
    Point& operator=(const Point&) = delete;
    ecc_point point;
};

// x || y, little-endian, into a point of the curve; false when it is not one.
bool setPoint(Point& point, const Bytes& value, std::size_t size) {
    // Checked first because the two reads below take exactly size bytes each: 64 in total for a
    // 32-byte curve, 128 for a 64-byte one.
    if (value.size() != 2 * size) return false;
    Mpz x(value.data(), size), y(value.data() + size, size);
    return ecc_point_set(&point.point, x.value, y.value) == 1;
}

// The reverse of setPoint: both halves are padded to size, so y starts at a fixed place even when
// x has leading zeros.
Bytes pointValue(const ecc_point& point, std::size_t size) {
    Mpz x, y;
    ecc_point_get(&point, x.value, y.value);
    Bytes value = littleEndian(x.value, size);
    Bytes yBytes = littleEndian(y.value, size);
    value.insert(value.end(), yBytes.begin(), yBytes.end());
    return value;
}

struct PrivateKey {
    explicit PrivateKey(const ecc_curve* c) : curve(c) { ecc_scalar_init(&scalar, c); }
    ~PrivateKey() { ecc_scalar_clear(&scalar); }
    PrivateKey(const PrivateKey&) = delete;
    PrivateKey& operator=(const PrivateKey&) = delete;
    const ecc_curve* curve;
    ecc_scalar scalar;
};

// The private key of a token object; null when its type, curve or value do not fit together.
std::unique_ptr<PrivateKey> privateKey(const Attributes& key) {
    auto type = key.ulong(CKA_KEY_TYPE);
    const ecc_curve* curve = curveOf(key);
    const Bytes* value = key.find(CKA_VALUE);
    // The order matters: the curve must be known to exist before its size is compared with the
    // type and the value.
    if (!type || !curve || !value || !fitsKeyType(curve, *type) || value->size() != byteSize(curve)) return nullptr;
    auto result = std::make_unique<PrivateKey>(curve);
    Mpz d(value->data(), value->size());
    // nettle accepts a scalar only from 1 up to the group order minus 1, so a zero or too large
    // value makes the key unusable.
    bool inRange = ecc_scalar_set(&result->scalar, d.value) == 1;
    mpz_set_ui(d.value, 0);
    return inRange ? std::move(result) : nullptr;
}

// The context is a plain buffer of the size the algorithm states, which lets one routine serve
// every nettle hash passed to it.
Bytes hash(const nettle_hash& algorithm, const Bytes& data) {
    std::vector<unsigned char> context(algorithm.context_size);
    algorithm.init(context.data());
    algorithm.update(context.data(), data.size(), data.data());
    Bytes digest(algorithm.digest_size);
    algorithm.digest(context.data(), digest.size(), digest.data());
    return digest;
}

// Shared by gostDigest and gostDigestLength, so both know the same mechanisms. Signing picks its
// hashes separately in signGost.
const nettle_hash* digestAlgorithm(CK_MECHANISM_TYPE mechanism) {
    switch (mechanism) {
    case CKM_GOSTR3411:  // with the CryptoPro parameters, the PKCS#11 default
        return &nettle_gosthash94cp;
    case PTT_CKM_GOSTR3411_12_256:
        return &nettle_streebog256;
    case PTT_CKM_GOSTR3411_12_512:
        return &nettle_streebog512;
    default:
        return nullptr;
    }
}

// VKO of RFC 4357 and RFC 7836: the hash of x || y of (UKM * d) * peer.
Bytes vko(const PrivateKey& key, const Point& peer, const Bytes& ukm, const nettle_hash& algorithm) {
    // Room for x and y, each as wide as the curve: 64 or 128 bytes.
    Bytes shared(2 * byteSize(key.curve));
    gostdsa_vko(&key.scalar, &peer.point, ukm.size(), ukm.data(), shared.data());
    Bytes result = hash(algorithm, shared);
    OPENSSL_cleanse(shared.data(), shared.size());
    return result;
}

// KDF_TREE_GOSTR3411_2012_256 of R 50.1.113-2016 with R = 1, for 64 output bytes (L = 512).
Bytes kdfTree64(const Bytes& key, const Bytes& message) {
    Bytes output;
    const unsigned char length[] = {0x02, 0x00};
    // Each round adds 32 bytes, so it runs for blocks 1 and 2. The block number leads the hashed
    // input, which is what makes the two halves differ.
    for (unsigned char block = 1; output.size() < 64; ++block) {
        hmac_streebog256_ctx context;
        hmac_streebog256_set_key(&context, key.size(), key.data());
        hmac_streebog256_update(&context, 1, &block);
        hmac_streebog256_update(&context, message.size(), message.data());
        hmac_streebog256_update(&context, sizeof length, length);
        unsigned char digest[STREEBOG256_DIGEST_SIZE];
        hmac_streebog256_digest(&context, sizeof digest, digest);
        output.insert(output.end(), digest, digest + sizeof digest);
        OPENSSL_cleanse(&context, sizeof context);
    }
    return output;
}

// The 2012 derive's parameter: 32-bit little-endian kdf, peer key length, peer key, UKM length, UKM.
bool parseDerive2012(const Bytes& parameter, Bytes& peer, Bytes& ukm) {
    std::size_t offset = 0;
    auto readLength = [&](uint32_t& value) {
        // offset does not pass the end, so the subtraction cannot wrap around.
        if (parameter.size() - offset < 4) return false;
        value = 0;
        // Goes from the highest byte down: 40 00 00 00 becomes 64.
        for (int i = 3; i >= 0; --i) value = (value << 8) | parameter[offset + i];
        offset += 4;
        return true;
    };
    auto readBytes = [&](Bytes& bytes) {
        uint32_t length = 0;
        if (!readLength(length) || parameter.size() - offset < length) return false;
        bytes.assign(parameter.begin() + static_cast<long>(offset), parameter.begin() + static_cast<long>(offset + length));
        offset += length;
        return true;
    };
    uint32_t kdf = 0;
    // The && chain fixes the reading order, and the last test rejects trailing bytes. A 64-byte
    // peer key with an 8-byte UKM needs 4 + 4 + 64 + 4 + 8 = 84 bytes.
    return readLength(kdf) && kdf == CKD_NULL && readBytes(peer) && readBytes(ukm) && offset == parameter.size();
}

// Demands the exact size of the structure and copies it, since the byte buffer need not be aligned
// for Params. Pointers inside still refer to the caller's memory.
template <class Params>
bool readParams(const Bytes& parameter, Params& params) {
    if (parameter.size() != sizeof params) return false;
    std::memcpy(&params, parameter.data(), sizeof params);
    return true;
}

Bytes copyOf(const unsigned char* data, CK_ULONG length) { return data ? Bytes(data, data + length) : Bytes{}; }

// Gives 64 secret bytes on either path. A 64-byte curve takes them straight from VKO with the
// 512-bit hash; a 32-byte curve stretches a 32-byte VKO result with kdfTree64.
CK_RV keg(const PrivateKey& key, const Point& peer, const Bytes& ukm, Bytes& secret) {
    bool wide = byteSize(key.curve) == 64;
    // The wide path uses UKM bytes 0 to 15 only, the other one also bytes 16 to 23. Longer input
    // is accepted and the rest ignored.
    if (ukm.size() < (wide ? 16u : 24u)) return CKR_MECHANISM_PARAM_INVALID;
    // r = the first 16 UKM bytes read as a big-endian number; VKO reads its UKM little-endian.
    Bytes r(ukm.rend() - 16, ukm.rend());
    if (wide) {
        secret = vko(key, peer, r, nettle_streebog512);
        return CKR_OK;
    }
    Bytes kek = vko(key, peer, r, nettle_streebog256);
    // The label, a zero byte as separator and then eight UKM bytes as the seed: 17 bytes in all.
    Bytes message = {'k', 'd', 'f', ' ', 't', 'r', 'e', 'e', 0x00};
    message.insert(message.end(), ukm.begin() + 16, ukm.begin() + 24);
    secret = kdfTree64(kek, message);
    OPENSSL_cleanse(kek.data(), kek.size());
    return CKR_OK;
}

}  // namespace

bool isGostKeyType(CK_KEY_TYPE type) { return type == CKK_GOSTR3410 || type == PTT_CKK_GOSTR3410_512; }

// Lists the same mechanisms as the switch in signGost; a new one has to be added in both places.
bool isGostSignMechanism(CK_MECHANISM_TYPE mechanism) {
    switch (mechanism) {
    case CKM_GOSTR3410:
    case CKM_GOSTR3410_WITH_GOSTR3411:
    case PTT_CKM_GOSTR3410_512:
    case PTT_CKM_GOSTR3410_WITH_GOSTR3411_12_256:
    case PTT_CKM_GOSTR3410_WITH_GOSTR3411_12_512:
        return true;
    default:
        return false;
    }
}

// Fills CKA_VALUE in both templates after checking them. The parameter privateKey hides the helper
// function of that name here.
CK_RV generateGostKeyPair(CK_KEY_TYPE type, Attributes& publicKey, Attributes& privateKey) {
    if (!publicKey.has(CKA_GOSTR3410_PARAMS)) return CKR_TEMPLATE_INCOMPLETE;
    const ecc_curve* curve = curveOf(publicKey);
    if (!curve || !fitsKeyType(curve, type)) return CKR_DOMAIN_PARAMS_INVALID;
    // A template without CKA_KEY_TYPE passes; only a differing type is refused.
    for (const Attributes* keyTemplate : {&publicKey, &privateKey})
        if (auto given = keyTemplate->ulong(CKA_KEY_TYPE); given && *given != type) return CKR_TEMPLATE_INCONSISTENT;
    // Both keys carry the parameter sets, as the engine reads them from either.
    for (CK_ATTRIBUTE_TYPE params : {CKA_GOSTR3410_PARAMS, CKA_GOSTR3411_PARAMS}) {
        const Bytes* onPublic = publicKey.find(params);
        const Bytes* onPrivate = privateKey.find(params);
        if (onPublic && onPrivate && *onPublic != *onPrivate) return CKR_TEMPLATE_INCONSISTENT;
        if (onPublic && !onPrivate) privateKey.set(params, *onPublic);
        // Takes effect for CKA_GOSTR3411_PARAMS only, as the public key was already required to
        // carry CKA_GOSTR3410_PARAMS.
        if (onPrivate && !onPublic) publicKey.set(params, *onPrivate);
    }
    Point point(curve);
    PrivateKey key(curve);
    ecdsa_generate_keypair(&point.point, &key.scalar, nullptr, drawRandom);
    Mpz d;
    ecc_scalar_get(&key.scalar, d.value);
    std::size_t size = byteSize(curve);
    // The public value is x followed by y, twice the curve size; the private value is the scalar
    // at the curve size.
    publicKey.set(CKA_VALUE, pointValue(point.point, size));
    privateKey.set(CKA_VALUE, littleEndian(d.value, size));
    mpz_set_ui(d.value, 0);
    return CKR_OK;
}

CK_RV signGost(CK_MECHANISM_TYPE mechanism, const Attributes& key, const Bytes& data, unsigned char* output,
               CK_ULONG& outputLength) {
    auto signer = privateKey(key);
    if (!signer) return CKR_KEY_FUNCTION_NOT_PERMITTED;
    std::size_t size = byteSize(signer->curve);
    // A null output only asks for the length: 64 bytes for a 32-byte curve, 128 for a 64-byte one.
    // Nothing is signed.
    if (!output) {
        outputLength = 2 * size;
        return CKR_OK;
    }
    // Reports the needed length along with the error, so the caller can retry with a larger
    // buffer.
    if (outputLength < 2 * size) {
        outputLength = 2 * size;
        return CKR_BUFFER_TOO_SMALL;
    }
    Bytes digest;
    switch (mechanism) {
    case CKM_GOSTR3410:
    case PTT_CKM_GOSTR3410_512:
        // These mechanisms sign a ready digest, which must be exactly as long as the curve: 32 or
        // 64 bytes.
        if (data.size() != size) return CKR_DATA_LEN_RANGE;
        digest = data;
        break;
    case CKM_GOSTR3410_WITH_GOSTR3411:
        digest = hash(nettle_gosthash94cp, data);
        break;
    case PTT_CKM_GOSTR3410_WITH_GOSTR3411_12_256:
        digest = hash(nettle_streebog256, data);
        break;
    case PTT_CKM_GOSTR3410_WITH_GOSTR3411_12_512:
        digest = hash(nettle_streebog512, data);
        break;
    default:
        return CKR_MECHANISM_INVALID;
    }
    dsa_signature signature;
    dsa_signature_init(&signature);
    gostdsa_sign(&signer->scalar, nullptr, drawRandom, digest.size(), digest.data(), &signature);
    // The result is s followed by r, both big-endian and padded to the curve size. With 32 bytes
    // each, s takes bytes 0 to 31 and r bytes 32 to 63.
    Bytes result = bigEndian(signature.s, size);
    Bytes r = bigEndian(signature.r, size);
    result.insert(result.end(), r.begin(), r.end());
    dsa_signature_clear(&signature);
    std::memcpy(output, result.data(), result.size());
    outputLength = result.size();
    return CKR_OK;
}

// Each branch only brings its parameter into the same two values, peerValue and ukm; the checks
// and the computation after them are shared. The secret is set only on success.
CK_RV deriveGost(CK_MECHANISM_TYPE mechanism, const Bytes& parameter, const Attributes& key, Bytes& secret) {
    auto own = privateKey(key);
    if (!own) return CKR_KEY_FUNCTION_NOT_PERMITTED;
    Bytes peerValue, ukm;
    if (mechanism == CKM_GOSTR3410_DERIVE) {
        // The structure holds pointers, so the caller's peer key and UKM must still be in memory
        // when this runs; both are copied here.
        GostR3410DeriveParams params;
        if (!readParams(parameter, params) || params.kdf != CKD_NULL || !params.pPublicData ||
            (!params.pUKM && params.ulUKMLen > 0))
            return CKR_MECHANISM_PARAM_INVALID;
        peerValue = copyOf(params.pPublicData, params.ulPublicDataLen);
        ukm = copyOf(params.pUKM, params.ulUKMLen);
    } else if (mechanism == PTT_CKM_GOSTR3410_2012_DERIVE) {
        if (!parseDerive2012(parameter, peerValue, ukm)) return CKR_MECHANISM_PARAM_INVALID;
    } else if (mechanism == PTT_CKM_GOSTR3410_KEG) {
        CK_ECDH1_DERIVE_PARAMS params;
        if (!readParams(parameter, params) || params.kdf != CKD_NULL || !params.pPublicData || !params.pSharedData)
            return CKR_MECHANISM_PARAM_INVALID;
        peerValue = copyOf(params.pPublicData, params.ulPublicDataLen);
        ukm = copyOf(params.pSharedData, params.ulSharedDataLen);
    } else {
        return CKR_MECHANISM_INVALID;
    }
    Point peer(own->curve);
    // A point from another curve or of the wrong length stops here, before the private key is used
    // with it.
    if (!setPoint(peer, peerValue, byteSize(own->curve))) return CKR_MECHANISM_PARAM_INVALID;
    // Leaves before the length test below, because keg has its own UKM rule of at least 16 or 24
    // bytes.
    if (mechanism == PTT_CKM_GOSTR3410_KEG) return keg(*own, peer, ukm, secret);
    if (ukm.size() != 8) return CKR_MECHANISM_PARAM_INVALID;
    // Both hashes give 32 bytes, so the secret has that length on the 64-byte curve as well.
    secret = vko(*own, peer, ukm, mechanism == CKM_GOSTR3410_DERIVE ? nettle_gosthash94cp : nettle_streebog256);
    return CKR_OK;
}

CK_RV gostDigest(CK_MECHANISM_TYPE mechanism, const Bytes& data, Bytes& digest) {
    const nettle_hash* algorithm = digestAlgorithm(mechanism);
    if (!algorithm) return CKR_MECHANISM_INVALID;
    digest = hash(*algorithm, data);
    return CKR_OK;
}

// Returns 0 for a mechanism that is not one of the digests here; the others give 32 or 64.
std::size_t gostDigestLength(CK_MECHANISM_TYPE mechanism) {
    const nettle_hash* algorithm = digestAlgorithm(mechanism);
    return algorithm ? algorithm->digest_size : 0;
}

}  // namespace TestToken
