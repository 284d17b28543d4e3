// Signatures and key agreement checked against nettle and libgcrypt, and the curve table against
// libgcrypt's named curves.
#include "KeyTestSupport.h"
#include "OpensslReference.h"
#include "ec_curve.h"
#include "gost/digest.h"

#include <gcrypt.h>
#include <gmp.h>
#include <nettle/ecc-curve.h>
#include <nettle/ecc.h>
#include <nettle/gostdsa.h>

#include <gtest/gtest.h>

#include <cstring>

namespace gost::test {
namespace {

using CryptTest::toHex;

// --- nettle: gc256b is CryptoPro-A (43), gc512a is TC26 512 A (74) ---

class Mpz {
public:
    Mpz() { mpz_init(v_); }
    // Reads len bytes with the least significant first (order -1, one-byte words): the bytes 01 02
    // become 0x0201 = 513.
    explicit Mpz(const uint8_t* le, std::size_t len)
    {
        mpz_init(v_);
        mpz_import(v_, len, -1, 1, 0, 0, le);
    }
    ~Mpz() { mpz_clear(v_); }
    // The mpz_t owns heap memory, and a member-wise copy would have it cleared twice.
    Mpz(const Mpz&) = delete;
    Mpz& operator=(const Mpz&) = delete;
    mpz_t& get() { return v_; }
    Bytes le(std::size_t size) const
    {
        Bytes out(size, 0);
        size_t count = 0;
        mpz_export(out.data(), &count, -1, 1, 0, 0, v_);
        return out;
    }

private:
    mpz_t v_;
};

// Gives the same bytes at each call for a given length, so the signatures nettle makes are the
// same from run to run.
void nettleRandom(void*, size_t len, uint8_t* out)
{
    const Bytes b = CryptTest::pseudoRandom(len, 4242);
    std::memcpy(out, b.data(), len);
}

struct NettleCurve {
    unsigned id;
    const ecc_curve* (*get)();
};

// Holds one private key in both libraries at once: as key for the functions under test, and as
// scalar with its public point pub for nettle. The members are initialised in the order declared,
// so curveId has to stay ahead of size, and size ahead of priv.
class Nettle : public ::testing::TestWithParam<NettleCurve> {
protected:
    const unsigned curveId = GetParam().id;
    const ecc_curve* curve = GetParam().get();
    const std::size_t size = crypt_ec_key_size(curveId);
    ScriptedContext ctx;
    Bytes priv = CryptTest::pseudoRandom(size, 77);
    Key key;
    ecc_point pub{};
    ecc_scalar scalar{};

    void SetUp() override
    {
        // The private key is little-endian, so its last byte is the top one. Clearing two bits
        // leaves a value below 2^254 for 32 bytes and below 2^510 for 64, which ecc_scalar_set
        // needs, as it refuses a value not below the order.
        priv[size - 1] &= 0x3f; // below q on both curves
        key = keyFromPrivate(ctx, curveId, priv);
        const Bytes p = publicOf(key.get());
        // Both are initialised before the first assertion because TearDown runs, and clears them,
        // even when an ASSERT ends SetUp early.
        ecc_point_init(&pub, curve);
        ecc_scalar_init(&scalar, curve);
        Mpz x(p.data(), size), y(p.data() + size, size), d(priv.data(), size);
        // ecc_point_set checks the curve equation, so success also shows that the public key is x
        // || y with each half little-endian.
        ASSERT_EQ(ecc_point_set(&pub, x.get(), y.get()), 1) << "nettle refuses our public key";
        ASSERT_EQ(ecc_scalar_set(&scalar, d.get()), 1);
    }

    void TearDown() override
    {
        ecc_point_clear(&pub);
        ecc_scalar_clear(&scalar);
    }
};

TEST_P(Nettle, verifiesOurSignatures)
{
    for (std::uint32_t seed = 1; seed <= 3; ++seed) {
        const Bytes digest = CryptTest::pseudoRandom(size, seed);
        const Bytes sig = sign(key.get(), digest);
        dsa_signature s;
        dsa_signature_init(&s);
        // A signature is r || s, each half size bytes with the least significant byte first.
        mpz_import(s.r, size, -1, 1, 0, 0, sig.data());
        mpz_import(s.s, size, -1, 1, 0, 0, sig.data() + size);
        // nettle takes the digest bytes as they stand, whereas libgcrypt needs them reversed in
        // data().
        EXPECT_EQ(gostdsa_verify(&pub, size, digest.data(), &s), 1) << seed;
        Bytes other = digest;
        // One changed bit must turn the verdict, which shows that the 1 above depends on the
        // digest.
        other[0] ^= 1;
        EXPECT_EQ(gostdsa_verify(&pub, size, other.data(), &s), 0);
        dsa_signature_clear(&s);
    }
}

TEST_P(Nettle, signaturesOfNettleVerifyHere)
{
    for (std::uint32_t seed = 1; seed <= 3; ++seed) {
        const Bytes digest = CryptTest::pseudoRandom(size, 10 + seed);
        dsa_signature s;
        dsa_signature_init(&s);
        gostdsa_sign(&scalar, nullptr, nettleRandom, size, digest.data(), &s);
        // The zeros matter: mpz_export writes just the significant bytes. An r of 31 bytes on a
        // 32-byte curve leaves byte 31, the top one of its half, untouched, and it must read as 0.
        Bytes sig(2 * size, 0);
        size_t count = 0;
        mpz_export(sig.data(), &count, -1, 1, 0, 0, s.r);
        mpz_export(sig.data() + size, &count, -1, 1, 0, 0, s.s);
        dsa_signature_clear(&s);
        EXPECT_EQ(crypt_ec_verify(key.get(), digest.data(), size, sig.data(), sig.size()), CRYPT_OK) << seed;
        // Bit 2 of the second byte of s, which moves s by 4 * 256 = 1024 and leaves r as it was.
        sig[size + 1] ^= 4;
        EXPECT_EQ(crypt_ec_verify(key.get(), digest.data(), size, sig.data(), sig.size()), CRYPT_INVALID_SIGNATURE);
    }
}

// Both sides multiply the same peer point by the same private key and ukm. nettle returns the bare
// point, which the test hashes itself, while crypt_ec_vko returns the hash, so equality covers the
// multiplication, the byte order and the hashing.
TEST_P(Nettle, keyAgreementMatchesGostdsaVko)
{
    const Bytes ukm = CryptTest::pseudoRandom(8, 5);
    Key peer = keyFromPrivate(ctx, curveId, CryptTest::pseudoRandom(size, 6));
    const Bytes peerPub = publicOf(peer.get());
    ecc_point peerPoint;
    ecc_point_init(&peerPoint, curve);
    Mpz x(peerPub.data(), size), y(peerPub.data() + size, size);
    ASSERT_EQ(ecc_point_set(&peerPoint, x.get(), y.get()), 1);
    Bytes shared(2 * size);
    gostdsa_vko(&scalar, &peerPoint, ukm.size(), ukm.data(), shared.data());
    ecc_point_clear(&peerPoint);
    // The hash is as wide as the curve: 32 bytes for curve 43, 64 for curve 74.
    const unsigned hashId = size == 32 ? CRYPT_HASH_STREEBOG256 : CRYPT_HASH_STREEBOG512;
    Bytes expected(size == 32 ? 32 : 64);
    crypt_hash(hashId, shared.data(), shared.size(), expected.data());
    Bytes out(64);
    // Goes in as the capacity of out and comes back as the length written. After the resize below,
    // a wrong length fails the comparison as well as wrong bytes.
    size_t len = out.size();
    ASSERT_EQ(crypt_ec_vko(hashId, key.get(), peerPub.data(), peerPub.size(), ukm.data(), ukm.size(), out.data(),
                           &len),
              CRYPT_OK);
    out.resize(len);
    EXPECT_EQ(toHex(out), toHex(expected));
}

INSTANTIATE_TEST_SUITE_P(Curves, Nettle,
                         ::testing::Values(NettleCurve{43, nettle_get_gost_gc256b},
                                           NettleCurve{74, nettle_get_gost_gc512a}));

// --- libgcrypt, on its names for all seven curves ---

struct GcryptCurve {
    unsigned id;
    const char* name;
};

constexpr GcryptCurve kGcryptCurves[] = {
    {42, "GOST2012-256-A"},       {43, "GOST2001-CryptoPro-A"}, {44, "GOST2001-CryptoPro-B"},
    {45, "GOST2001-CryptoPro-C"}, {74, "GOST2012-512-tc26-A"},  {75, "GOST2012-512-tc26-B"},
    {76, "GOST2012-512-tc26-C"},
};

// googletest finds this by argument-dependent lookup and shows the curve's name as the parameter
// instead of a dump of its bytes.
void PrintTo(const GcryptCurve& curve, std::ostream* out)
{
    *out << curve.name;
}

// Owns one S-expression. The handle starts as null so that libgcrypt can fill it in through &s.
struct Sexp {
    gcry_sexp_t s = nullptr;
    ~Sexp() { gcry_sexp_release(s); }
};

// The big-endian bytes of an element of s, without leading zeros.
std::string gcryptHex(gcry_sexp_t s, const char* token)
{
    gcry_sexp_t item = gcry_sexp_find_token(s, token, 0);
    size_t len = 0;
    // data points into item, so the string has to be built before item is released. Where there is
    // no data the result is empty, which cannot equal a recordHex value, as that keeps at least
    // one byte.
    const char* data = gcry_sexp_nth_data(item, 1, &len);
    std::string h = data ? toHex(reinterpret_cast<const uint8_t*>(data), len) : "";
    gcry_sexp_release(item);
    // Drops whole zero bytes but keeps the last one: "001f" becomes "1f", and "0000" becomes "00".
    while (h.size() > 2 && h.compare(0, 2, "00") == 0)
        h.erase(0, 2);
    return h;
}

// The limbs are written as size little-endian bytes, reversed to big-endian and stripped just as
// in gcryptHex, so that a difference in padding alone does not count as a mismatch.
std::string recordHex(const mp::limb_t* v, std::size_t size)
{
    Bytes b(size);
    mp::toBytes(b.data(), size, v);
    std::string h = toHex(reversed(b));
    while (h.size() > 2 && h.compare(0, 2, "00") == 0)
        h.erase(0, 2);
    return h;
}

class Gcrypt : public ::testing::TestWithParam<GcryptCurve> {
protected:
    static void SetUpTestSuite()
    {
        // libgcrypt wants this call before its others, since it initialises the library. Secure
        // memory has to be turned off before initialisation is declared finished.
        gcry_check_version(nullptr);
        gcry_control(GCRYCTL_DISABLE_SECMEM, 0);
        gcry_control(GCRYCTL_INITIALIZATION_FINISHED, 0);
    }

    const unsigned curveId = GetParam().id;
    const std::size_t size = crypt_ec_key_size(curveId);
    ScriptedContext ctx;

    // 04 || X || Y, big-endian, from our x || y.
    static Bytes gcryptPoint(const Bytes& pub)
    {
        // A public key of 64 bytes has halves of 32 and gives a point of 65 bytes.
        const std::size_t half = pub.size() / 2;
        Bytes out{0x04};
        const Bytes x = reversed(Bytes(pub.begin(), pub.begin() + static_cast<long>(half)));
        const Bytes y = reversed(Bytes(pub.begin() + static_cast<long>(half), pub.end()));
        out.insert(out.end(), x.begin(), x.end());
        out.insert(out.end(), y.begin(), y.end());
        return out;
    }

    Sexp publicKey(const Bytes& pub)
    {
        Sexp s;
        const Bytes q = gcryptPoint(pub);
        // %b takes an int length followed by a pointer, hence the cast: a size_t passed through
        // the variable arguments would be misread.
        EXPECT_EQ(gcry_sexp_build(&s.s, nullptr, "(public-key(ecc(curve %s)(q %b)))", GetParam().name,
                                  static_cast<int>(q.size()), q.data()),
                  0);
        return s;
    }

    // The digest as libgcrypt reads it: a big-endian number, so our little-endian bytes reversed.
    Sexp data(const Bytes& digest)
    {
        Sexp s;
        const Bytes be = reversed(digest);
        EXPECT_EQ(gcry_sexp_build(&s.s, nullptr, "(data(flags gost)(value %b))", static_cast<int>(be.size()),
                                  be.data()),
                  0);
        return s;
    }

    // libgcrypt's verdict on r || s, each half little-endian, for the digest under x || y.
    bool gcryptVerifies(const Bytes& pub, const Bytes& digest, const Bytes& sig)
    {
        const Bytes r = reversed(Bytes(sig.begin(), sig.begin() + static_cast<long>(size)));
        const Bytes s = reversed(Bytes(sig.begin() + static_cast<long>(size), sig.end()));
        Sexp sigExp;
        EXPECT_EQ(gcry_sexp_build(&sigExp.s, nullptr, "(sig-val(gost(r %b)(s %b)))", static_cast<int>(size),
                                  r.data(), static_cast<int>(size), s.data()),
                  0);
        // Zero means a good signature, and an error of whatever kind counts as a refusal. The
        // temporaries from data and publicKey live until the end of the full expression, so their
        // raw handles stay valid throughout the call.
        return gcry_pk_verify(sigExp.s, data(digest).s, publicKey(pub).s) == 0;
    }
};

TEST_P(Gcrypt, curveParametersMatchTheNamedCurve)
{
    Sexp params;
    params.s = gcry_pk_get_param(GCRY_PK_ECC, GetParam().name);
    // An unknown curve name gives null, so this stops the test before the parameters are read.
    ASSERT_NE(params.s, nullptr);
    const ec::Curve& c = *ec::findCurve(curveId);
    EXPECT_EQ(gcryptHex(params.s, "p"), recordHex(c.p, size));
    EXPECT_EQ(gcryptHex(params.s, "a"), recordHex(c.a, size));
    EXPECT_EQ(gcryptHex(params.s, "b"), recordHex(c.b, size));
    // libgcrypt calls the order of the base point n where the curve record calls it q.
    EXPECT_EQ(gcryptHex(params.s, "n"), recordHex(c.q, size));
    Bytes g(2 * size);
    mp::toBytes(g.data(), size, c.gx);
    mp::toBytes(g.data() + size, size, c.gy);
    // No stripping is needed on our side: the point starts with 04, so gcryptHex finds no leading
    // zeros to remove.
    EXPECT_EQ(gcryptHex(params.s, "g"), toHex(gcryptPoint(g)));
}

TEST_P(Gcrypt, verifiesOurSignatures)
{
    Key key = keyFromPrivate(ctx, curveId, CryptTest::pseudoRandom(size, 31));
    const Bytes pub = publicOf(key.get());
    for (std::uint32_t seed = 1; seed <= 2; ++seed) {
        const Bytes digest = CryptTest::pseudoRandom(size, 40 + seed);
        const Bytes sig = sign(key.get(), digest);
        EXPECT_TRUE(gcryptVerifies(pub, digest, sig)) << seed;
        Bytes other = digest;
        other[3] ^= 0x20;
        EXPECT_FALSE(gcryptVerifies(pub, other, sig));
    }
}

// Halves out of [1, q - 1] in signatures made with OpenSSL's arithmetic. The digest of each s row
// is chosen so that s = r d + k e (mod q) holds for its s taken mod q: only the range check can
// refuse it. s is small enough that s + q still fits its half on every curve (no second form of
// one signature). libgcrypt's verdict on every row must be ours.
TEST_P(Gcrypt, signatureHalvesOutsideOneToQMinusOneAreRefusedAsLibgcryptRefusesThem)
{
    const ec::Curve& curve = *ec::findCurve(curveId);
    const OpensslCurve reference(curve);
    BN_CTX* bc = reference.ctx();
    const Bn q = toBn(curve.q, curve.limbs);
    // Bytes read as a little-endian number and brought into [0, q - 1]; BN_nnmod does not return a
    // negative remainder.
    const auto reduced = [&](const Bytes& bytes) {
        Bn v = bnFromLe(bytes);
        BN_nnmod(v.get(), v.get(), q.get(), bc);
        return v;
    };
    const auto plusQ = [&](const BIGNUM* v) {
        Bn sum(BN_new());
        BN_add(sum.get(), v, q.get());
        return sum;
    };
    // d is the private key and k the per-signature number, both fixed by their seeds so that the
    // rows below are repeatable.
    const Bn d = reduced(CryptTest::pseudoRandom(size, 61)), k = reduced(CryptTest::pseudoRandom(size, 62));
    const Bytes pub = reference.baseMul(d.get());
    const Bytes kG = reference.baseMul(k.get());
    // The first half of kG is its x coordinate, and r is that taken mod q.
    const Bn r = reduced(Bytes(kG.begin(), kG.begin() + static_cast<long>(size)));
    // e = (s - r d) / k mod q.
    const auto digestFor = [&](const BIGNUM* s) {
        // e holds r d, then s - r d, then the quotient. With q = 11, r = 3, d = 4, k = 2, s = 5: r
        // d = 1, the difference is 4, the inverse of 2 is 6, and e = 24 mod 11 = 2. Back again: r
        // d + k e = 1 + 4 = 5.
        Bn e(BN_new()), kInverse(BN_new());
        BN_mod_mul(e.get(), r.get(), d.get(), q.get(), bc);
        BN_mod_sub(e.get(), s, e.get(), q.get(), bc);
        BN_mod_inverse(kInverse.get(), k.get(), q.get(), bc);
        BN_mod_mul(e.get(), e.get(), kInverse.get(), q.get(), bc);
        return leFromBn(e.get(), size);
    };
    const auto signature = [&](const BIGNUM* rHalf, const BIGNUM* sHalf) {
        Bytes sig = leFromBn(rHalf, size);
        const Bytes second = leFromBn(sHalf, size);
        sig.insert(sig.end(), second.begin(), second.end());
        return sig;
    };
    const Bn zero(BN_new()), allOnes = bnFromLe(Bytes(size, 0xff));
    const Bn s = bnFromLe(CryptTest::pseudoRandom(8, 63));
    // One digest serves both s = 0 and s = q, since the two are equal mod q.
    const Bytes digest = digestFor(s.get()), digestOfZeroS = digestFor(zero.get());
    // r + q fits only where r is below 2^(8 size) - q; elsewhere the largest half stands above q.
    const Bn rPlusQ = plusQ(r.get());
    // The byte count decides: on a 32-byte curve a sum of 33 bytes does not fit, and 2^256 - 1
    // stands in for it. rAbove only borrows its number, so rPlusQ and allOnes must outlive the
    // table.
    const BIGNUM* rAbove = BN_num_bytes(rPlusQ.get()) <= static_cast<int>(size) ? rPlusQ.get() : allOnes.get();
    // The digests are held by reference and have to outlive the table. Its first row is the
    // control: it shows that the digest arithmetic gives a signature both libraries accept, so the
    // refusal of s + q comes from the range and not from a bad equation.
    const struct {
        const char* what;
        const Bytes& digest;
        Bytes sig;
        bool valid;
    } kCases[] = {
        {"r, s", digest, signature(r.get(), s.get()), true},
        {"s + q", digest, signature(r.get(), plusQ(s.get()).get()), false},
        {"s = 0", digestOfZeroS, signature(r.get(), zero.get()), false},
        {"s = q", digestOfZeroS, signature(r.get(), q.get()), false},
        {"r = 0", digest, signature(zero.get(), s.get()), false},
        {"r = q", digest, signature(q.get(), s.get()), false},
        {"r + q, or above q where that does not fit", digest, signature(rAbove, s.get()), false},
    };
    Key key = keyFromPublic(ctx, curveId, pub);
    for (const auto& c : kCases) {
        SCOPED_TRACE(c.what);
        // Each library is held to the expected verdict separately, so a failure tells which of the
        // two departs from it.
        EXPECT_EQ(gcryptVerifies(pub, c.digest, c.sig), c.valid);
        EXPECT_EQ(crypt_ec_verify(key.get(), c.digest.data(), size, c.sig.data(), c.sig.size()),
                  c.valid ? CRYPT_OK : CRYPT_INVALID_SIGNATURE);
    }
}

// The opposite direction to verifiesOurSignatures: libgcrypt makes the key pair and signs, and its
// big-endian numbers are turned into our little-endian x || y and r || s before crypt_ec_verify
// sees them.
TEST_P(Gcrypt, signaturesOfLibgcryptVerifyHere)
{
    Sexp params, keyPair;
    ASSERT_EQ(gcry_sexp_build(&params.s, nullptr, "(genkey(ecc(curve %s)))", GetParam().name), 0);
    ASSERT_EQ(gcry_pk_genkey(&keyPair.s, params.s), 0);
    Sexp priv;
    priv.s = gcry_sexp_find_token(keyPair.s, "private-key", 0);
    // q is 04 || X || Y big-endian: our public key is X and Y each reversed.
    gcry_sexp_t qItem = gcry_sexp_find_token(keyPair.s, "q", 0);
    size_t qLen = 0;
    const auto* q = reinterpret_cast<const uint8_t*>(gcry_sexp_nth_data(qItem, 1, &qLen));
    // The slices below rely on this length: the 04 byte, then two coordinates of size bytes each.
    ASSERT_EQ(qLen, 2 * size + 1);
    Bytes pub = reversed(Bytes(q + 1, q + 1 + size));
    const Bytes y = reversed(Bytes(q + 1 + size, q + qLen));
    pub.insert(pub.end(), y.begin(), y.end());
    // q points into qItem, so this waits until both coordinates have been copied.
    gcry_sexp_release(qItem);
    Key key = keyFromPublic(ctx, curveId, pub);

    const Bytes digest = CryptTest::pseudoRandom(size, 50);
    Sexp sig;
    ASSERT_EQ(gcry_pk_sign(&sig.s, data(digest).s, priv.s), 0);
    // Zero-filled so that a short r or s keeps zeros in its top bytes.
    Bytes ours(2 * size, 0);
    for (const char* part : {"r", "s"}) {
        gcry_sexp_t item = gcry_sexp_find_token(sig.s, part, 0);
        gcry_mpi_t v = gcry_sexp_nth_mpi(item, 1, GCRYMPI_FMT_USG);
        Bytes be(size);
        size_t written = 0;
        gcry_mpi_print(GCRYMPI_FMT_USG, be.data(), be.size(), &written, v);
        // gcry_mpi_print writes no padding. Without the cut, the unused zeros at the end of be
        // would come first after the reversal and scale the number up: with 31 of 32 bytes
        // written, by 256.
        be.resize(written);
        const Bytes le = reversed(be);
        // r fills the first half and s the second; a shorter number starts at the low end of its
        // half.
        std::copy(le.begin(), le.end(), ours.begin() + (part[0] == 'r' ? 0 : static_cast<long>(size)));
        gcry_mpi_release(v);
        gcry_sexp_release(item);
    }
    EXPECT_EQ(crypt_ec_verify(key.get(), digest.data(), size, ours.data(), ours.size()), CRYPT_OK);
    // The lowest bit of r, so the first half is shown to matter as well.
    ours[0] ^= 1;
    EXPECT_EQ(crypt_ec_verify(key.get(), digest.data(), size, ours.data(), ours.size()), CRYPT_INVALID_SIGNATURE);
}

INSTANTIATE_TEST_SUITE_P(Curves, Gcrypt, ::testing::ValuesIn(kGcryptCurves));

} // namespace
} // namespace gost::test
