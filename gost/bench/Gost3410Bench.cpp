// Signing, verification and VKO per second of the crypt library, nettle and libgcrypt on the
// curves they share (CryptoPro-A and TC26 512 A), with the ratios printed after the run.
#include "gost/digest.h"
#include "gost/ec_key.h"

#include <benchmark/benchmark.h>
#include <gcrypt.h>
#include <gmp.h>
#include <nettle/ecc-curve.h>
#include <nettle/ecc.h>
#include <nettle/ecdsa.h>
#include <nettle/gostdsa.h>

#include <cstdio>
#include <cstring>
#include <map>
#include <string>
#include <vector>

namespace {

using Bytes = std::vector<uint8_t>;

// One curve as the three libraries know it: by number, by getter function and by name. hashId and
// gcryptHash select the hash that ends VKO, in the crypt library's numbering and in libgcrypt's.
struct SharedCurve {
    const char* label;
    unsigned id;
    const ecc_curve* (*nettle)();
    const char* gcrypt;
    unsigned hashId;
    int gcryptHash;
};

const SharedCurve kCurves[] = {
    {"256", 43, nettle_get_gost_gc256b, "GOST2001-CryptoPro-A", 1, GCRY_MD_STRIBOG256},
    {"512", 74, nettle_get_gost_gc512a, "GOST2012-512-tc26-A", 2, GCRY_MD_STRIBOG512},
};

// State of the xorshift generator behind all keys, digests and nonces here. It must not start at
// zero, since xorshift would then yield zeros for good. The seed is fixed, but the bytes a
// benchmark gets depend on how many were drawn before it.
uint64_t state = 0x9E3779B97F4A7C15ull;

void fill(uint8_t* out, size_t len)
{
    // One full generator step per output byte, taken from bits 32 to 39 of the state.
    for (size_t i = 0; i < len; ++i) {
        state ^= state << 13;
        state ^= state >> 7;
        state ^= state << 17;
        out[i] = static_cast<uint8_t>(state >> 32);
    }
}

// Entropy callback for crypt_new, fed from the same generator as the test material.
int entropy(void* buf, size_t len)
{
    fill(static_cast<uint8_t*>(buf), len);
    return 0;
}

// Has the signature nettle wants for its random source; the ignored first argument is the nullptr
// given to gostdsa_sign.
void nettleRandom(void*, size_t len, uint8_t* out)
{
    fill(out, len);
}

Bytes bytes(size_t len)
{
    Bytes b(len);
    fill(b.data(), len);
    return b;
}

// A private key below q on both curves, its digest and a peer.
struct Material {
    Bytes priv, digest, peerPriv, ukm;
    explicit Material(size_t size) : priv(bytes(size)), digest(bytes(size)), peerPriv(bytes(size)), ukm(bytes(8))
    {
        // Scalars are little-endian, so the last byte is the most significant. Clearing its top
        // two bits keeps a 32-byte value below 2^254, and a last byte of 0xFF becomes 0x3F.
        // Without this a random value could reach q and not be a valid key.
        priv.back() &= 0x3f;
        peerPriv.back() &= 0x3f;
    }
};

// --- the crypt library ---

struct Ours {
    crypt_ctx* ctx = nullptr;
    crypt_ec_key* key = nullptr;
    Bytes pub, peer, sig;

    // Prepares all that the timed loops reuse: the key, the peer's public key for VKO and a
    // finished signature for verification. The peer's private key is needed only to derive its
    // public half, so it is freed at once.
    Ours(const SharedCurve& c, const Material& m)
    {
        crypt_callbacks cb{entropy, nullptr, nullptr, nullptr};
        crypt_new(&cb, &ctx);
        key = keyFrom(c, m.priv);
        pub = publicOf(key);
        crypt_ec_key* other = keyFrom(c, m.peerPriv);
        peer = publicOf(other);
        crypt_ec_key_free(other);
        // A GOST signature is two numbers of the size of a coordinate, as long as the public key x
        // || y, so the public key's length sizes the buffer.
        sig.resize(pub.size());
        size_t len = sig.size();
        crypt_ec_sign(key, m.digest.data(), m.digest.size(), sig.data(), &len);
    }
    ~Ours()
    {
        // The key was created from ctx, so it goes first.
        crypt_ec_key_free(key);
        crypt_free(ctx);
    }
    // Builds a key from the private part alone, with no public key passed in; publicOf then reads
    // the public half back. The caller owns the result and must free it.
    crypt_ec_key* keyFrom(const SharedCurve& c, const Bytes& priv)
    {
        crypt_ec_key* k = nullptr;
        crypt_ec_key_new(ctx, CRYPT_KEY_GOST3410, c.id, &k);
        crypt_ec_key_set(k, nullptr, 0, priv.data(), priv.size(), false);
        return k;
    }
    static Bytes publicOf(crypt_ec_key* k)
    {
        // Room for two 64-byte coordinates, the larger curve's public key; len goes in as the
        // capacity and comes back as the real length, to which the vector is cut.
        Bytes p(128);
        size_t len = p.size();
        crypt_ec_key_get_public(k, p.data(), &len);
        p.resize(len);
        return p;
    }
};

void oursSign(benchmark::State& st, const SharedCurve& c)
{
    Material m(crypt_ec_key_size(c.id));
    Ours o(c, m);
    Bytes sig(o.pub.size());
    for (auto _ : st) {
        // Passed by pointer, so it is set back to the full capacity before each call.
        size_t len = sig.size();
        if (crypt_ec_sign(o.key, m.digest.data(), m.digest.size(), sig.data(), &len) != CRYPT_OK)
            st.SkipWithError("sign failed");
    }
}

void oursVerify(benchmark::State& st, const SharedCurve& c)
{
    Material m(crypt_ec_key_size(c.id));
    Ours o(c, m);
    for (auto _ : st) {
        // Checks the signature made once in the constructor, so signing stays outside the timing.
        if (crypt_ec_verify(o.key, m.digest.data(), m.digest.size(), o.sig.data(), o.sig.size()) != CRYPT_OK)
            st.SkipWithError("verify failed");
    }
}

void oursVko(benchmark::State& st, const SharedCurve& c)
{
    Material m(crypt_ec_key_size(c.id));
    Ours o(c, m);
    // 64 bytes hold the longer of the two hashes, so one buffer serves both curves.
    uint8_t out[64];
    for (auto _ : st) {
        size_t len = sizeof out;
        if (crypt_ec_vko(c.hashId, o.key, o.peer.data(), o.peer.size(), m.ukm.data(), m.ukm.size(), out, &len))
            st.SkipWithError("vko failed");
    }
}

// --- nettle ---

struct Nettle {
    ecc_point pub, peer;
    ecc_scalar key;
    dsa_signature sig;

    // Derives both public points from the private scalars by multiplying the base point, then
    // signs once so that nettleVerify has a signature to check. The init calls bind the points and
    // scalars to the curve and must precede their use.
    Nettle(const SharedCurve& c, const Material& m)
    {
        const ecc_curve* curve = c.nettle();
        ecc_point_init(&pub, curve);
        ecc_point_init(&peer, curve);
        ecc_scalar_init(&key, curve);
        ecc_scalar peerKey;
        ecc_scalar_init(&peerKey, curve);
        setScalar(&key, m.priv);
        setScalar(&peerKey, m.peerPriv);
        ecc_point_mul_g(&pub, &key);
        ecc_point_mul_g(&peer, &peerKey);
        ecc_scalar_clear(&peerKey);
        dsa_signature_init(&sig);
        gostdsa_sign(&key, nullptr, nettleRandom, m.digest.size(), m.digest.data(), &sig);
    }
    ~Nettle()
    {
        dsa_signature_clear(&sig);
        ecc_point_clear(&pub);
        ecc_point_clear(&peer);
        ecc_scalar_clear(&key);
    }
    // Imports the bytes least significant first (order -1, words of one byte): {0x01, 0x02}
    // becomes 0x0201, or 513. ecc_scalar_set accepts only values above zero and below q, which the
    // masking in Material takes care of at the upper end.
    static void setScalar(ecc_scalar* s, const Bytes& le)
    {
        mpz_t v;
        mpz_init(v);
        mpz_import(v, le.size(), -1, 1, 0, 0, le.data());
        ecc_scalar_set(s, v);
        mpz_clear(v);
    }
};

void nettleSign(benchmark::State& st, const SharedCurve& c)
{
    Material m(crypt_ec_key_size(c.id));
    Nettle n(c, m);
    // Overwrites the signature from the constructor on each pass. gostdsa_sign returns nothing, so
    // there is no result to test.
    for (auto _ : st)
        gostdsa_sign(&n.key, nullptr, nettleRandom, m.digest.size(), m.digest.data(), &n.sig);
}

void nettleVerify(benchmark::State& st, const SharedCurve& c)
{
    Material m(crypt_ec_key_size(c.id));
    Nettle n(c, m);
    for (auto _ : st) {
        // nettle returns nonzero for a valid signature, the reverse of the error codes the other
        // two libraries return.
        if (!gostdsa_verify(&n.pub, m.digest.size(), m.digest.data(), &n.sig))
            st.SkipWithError("verify failed");
    }
}

// VKO as the crypt library computes it: the shared point, then Streebog of x || y.
void nettleVko(benchmark::State& st, const SharedCurve& c)
{
    Material m(crypt_ec_key_size(c.id));
    Nettle n(c, m);
    uint8_t point[128], out[64];
    for (auto _ : st) {
        gostdsa_vko(&n.key, &n.peer, m.ukm.size(), m.ukm.data(), point);
        // The hash is the crypt library's own, so this row times nettle's point arithmetic plus
        // that hash. The input is both coordinates: 64 bytes on the 256-bit curve, 128 on the
        // 512-bit one.
        crypt_hash(c.hashId, point, 2 * m.priv.size(), out);
    }
}

// --- libgcrypt ---

struct Gcrypt {
    gcry_sexp_t priv = nullptr, pub = nullptr, data = nullptr, sig = nullptr;
    gcry_ctx_t ec = nullptr;
    gcry_mpi_t d = nullptr, t = nullptr;
    gcry_mpi_point_t peer = nullptr;

    // Sets up S-expressions for signing and verification, and a curve context with raw numbers and
    // points for VKO, which is put together here from point operations.
    Gcrypt(const SharedCurve& c, const Material& m)
    {
        // GCRYMPI_FMT_USG reads big-endian numbers while the material is little-endian, hence the
        // reversal; the digest is turned round for the same reason.
        const Bytes be = reversed(m.priv), digestBe = reversed(m.digest);
        gcry_mpi_scan(&d, GCRYMPI_FMT_USG, be.data(), be.size(), nullptr);
        gcry_mpi_ec_new(&ec, nullptr, c.gcrypt);
        gcry_mpi_ec_set_mpi("d", d, ec);
        // With d set in the context, libgcrypt can compute the public point q from it. The final 1
        // asks for a copy, which is why q is released below.
        gcry_mpi_t q = gcry_mpi_ec_get_mpi("q", ec, 1);
        gcry_sexp_build(&priv, nullptr, "(private-key(ecc(curve %s)(q %m)(d %m)))", c.gcrypt, q, d);
        gcry_sexp_build(&pub, nullptr, "(public-key(ecc(curve %s)(q %m)))", c.gcrypt, q);
        gcry_mpi_release(q);
        // %b takes two arguments, an int length and then the pointer, so the cast is needed in a
        // variadic call.
        gcry_sexp_build(&data, nullptr, "(data(flags gost)(value %b))", static_cast<int>(digestBe.size()),
                        digestBe.data());
        gcry_pk_sign(&sig, data, priv);
        // The peer point and t = d UKM mod n for the agreement.
        const Bytes peerBe = reversed(m.peerPriv), ukmBe = reversed(m.ukm);
        gcry_mpi_t pd = nullptr, ukm = nullptr;
        gcry_mpi_scan(&pd, GCRYMPI_FMT_USG, peerBe.data(), peerBe.size(), nullptr);
        gcry_mpi_scan(&ukm, GCRYMPI_FMT_USG, ukmBe.data(), ukmBe.size(), nullptr);
        gcry_mpi_point_t g = gcry_mpi_ec_get_point("g", ec, 1);
        peer = gcry_mpi_point_new(0);
        gcry_mpi_ec_mul(peer, pd, g, ec);
        gcry_mpi_t n = gcry_mpi_ec_get_mpi("n", ec, 1);
        t = gcry_mpi_new(0);
        // Reduced once here, outside the timing, so that the agreement loop needs a single point
        // multiplication by a scalar below n.
        gcry_mpi_mulm(t, d, ukm, n);
        gcry_mpi_release(n);
        gcry_mpi_point_release(g);
        gcry_mpi_release(pd);
        gcry_mpi_release(ukm);
    }
    ~Gcrypt()
    {
        gcry_sexp_release(priv);
        gcry_sexp_release(pub);
        gcry_sexp_release(data);
        gcry_sexp_release(sig);
        gcry_mpi_release(d);
        gcry_mpi_release(t);
        gcry_mpi_point_release(peer);
        gcry_ctx_release(ec);
    }
    // Takes its argument by value, so the caller's bytes keep their order.
    static Bytes reversed(Bytes b)
    {
        std::reverse(b.begin(), b.end());
        return b;
    }
};

void gcryptSign(benchmark::State& st, const SharedCurve& c)
{
    Material m(crypt_ec_key_size(c.id));
    Gcrypt g(c, m);
    for (auto _ : st) {
        gcry_sexp_t sig = nullptr;
        if (gcry_pk_sign(&sig, g.data, g.priv))
            st.SkipWithError("sign failed");
        // A new signature object is allocated on each pass and has to be released here; releasing
        // a null one after a failure does nothing.
        gcry_sexp_release(sig);
    }
}

void gcryptVerify(benchmark::State& st, const SharedCurve& c)
{
    Material m(crypt_ec_key_size(c.id));
    Gcrypt g(c, m);
    for (auto _ : st) {
        if (gcry_pk_verify(g.sig, g.data, g.pub))
            st.SkipWithError("verify failed");
    }
}

void gcryptVko(benchmark::State& st, const SharedCurve& c)
{
    Material m(crypt_ec_key_size(c.id));
    Gcrypt g(c, m);
    const size_t size = m.priv.size();
    for (auto _ : st) {
        // The point and the coordinates are created and released inside the loop, so their
        // allocation counts towards the time.
        gcry_mpi_point_t k = gcry_mpi_point_new(0);
        gcry_mpi_ec_mul(k, g.t, g.peer, g.ec);
        gcry_mpi_t x = gcry_mpi_new(0), y = gcry_mpi_new(0);
        gcry_mpi_ec_get_affine(x, y, k, g.ec);
        uint8_t xy[128] = {}, out[64];
        size_t written = 0;
        gcry_mpi_print(GCRYMPI_FMT_USG, xy, size, &written, x);
        gcry_mpi_print(GCRYMPI_FMT_USG, xy + size, size, &written, y);
        gcry_md_hash_buffer(c.gcryptHash, out, xy, 2 * size);
        gcry_mpi_release(x);
        gcry_mpi_release(y);
        gcry_mpi_point_release(k);
    }
}

// Keeps the time per operation of every benchmark so that the ratios can be printed at the end: with
// repetitions the median, else the single run.
class RatioReporter : public benchmark::ConsoleReporter {
public:
    // Repeated runs share one name and overwrite each other in the map; the median arrives after
    // them and so is what remains. Other aggregates, such as the mean, are passed over.
    void ReportRuns(const std::vector<Run>& runs) override
    {
        for (const Run& run : runs) {
            const bool median = run.run_type == Run::RT_Aggregate && run.aggregate_name == "median";
            if (run.run_type == Run::RT_Iteration || median)
                seconds_[run.run_name.str()] = run.GetAdjustedCPUTime();
        }
        // The base class still prints the usual table.
        ConsoleReporter::ReportRuns(runs);
    }

    // Each ratio beside its target, the speed to reach as a multiple of nettle's.
    void printRatios() const
    {
        std::printf("\nspeed of the crypt library relative to the others (higher is faster)\n");
        const struct {
            const char* op;
            double target;
        } targets[] = {{"sign", 1.0}, {"verify", 1.2}, {"vko", 1.2}};
        for (const auto& [op, target] : targets) {
            for (const SharedCurve& c : kCurves) {
                // These are times, so the ratio is the other library's time over ours: 30 against
                // 20 gives 1.50x. A zero means the row did not run, for example because of a
                // filter, and skipping it also avoids dividing by zero.
                const double ours = time(op, "crypt", c.label);
                if (ours == 0.0)
                    continue;
                std::printf("%-6s %s bits: %5.2fx nettle (target %.1fx), %5.2fx libgcrypt\n", op, c.label,
                            time(op, "nettle", c.label) / ours, target, time(op, "libgcrypt", c.label) / ours);
            }
        }
    }

private:
    double time(const char* op, const char* library, const char* bits) const
    {
        // Rebuilds the name main registers, such as "sign/crypt/256"; the two spellings must stay
        // in step or the ratio is lost.
        const auto it = seconds_.find(std::string(op) + "/" + library + "/" + bits);
        return it == seconds_.end() ? 0.0 : it->second;
    }

    // Time per operation by benchmark name. The values are in the unit of registration,
    // microseconds, which cancels out in the ratios.
    std::map<std::string, double> seconds_;
};

} // namespace

int main(int argc, char** argv)
{
    // libgcrypt wants the version check before any other call and its setup declared finished
    // before use, so these three lines keep their order and come before the benchmarks.
    gcry_check_version(nullptr);
    gcry_control(GCRYCTL_DISABLE_SECMEM, 0);
    gcry_control(GCRYCTL_INITIALIZATION_FINISHED, 0);
    using Bench = void (*)(benchmark::State&, const SharedCurve&);
    // The op and library strings become parts of the benchmark names that printRatios looks up.
    const struct {
        const char* op;
        const char* library;
        Bench run;
    } cases[] = {
        {"sign", "crypt", oursSign},         {"sign", "nettle", nettleSign},     {"sign", "libgcrypt", gcryptSign},
        {"verify", "crypt", oursVerify},     {"verify", "nettle", nettleVerify}, {"verify", "libgcrypt", gcryptVerify},
        {"vko", "crypt", oursVko},           {"vko", "nettle", nettleVko},       {"vko", "libgcrypt", gcryptVko},
    };
    // Nine cases on two curves give 18 benchmarks, grouped by curve so that the libraries stand
    // next to each other for each operation.
    for (const SharedCurve& c : kCurves) {
        for (const auto& bench : cases) {
            const std::string name = std::string(bench.op) + "/" + bench.library + "/" + c.label;
            benchmark::RegisterBenchmark(name.c_str(), bench.run, c)->Unit(benchmark::kMicrosecond);
        }
    }
    benchmark::Initialize(&argc, argv);
    RatioReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    // Only now is the reporter's map filled, so the ratios have to come after the run.
    reporter.printRatios();
    benchmark::Shutdown();
    return 0;
}
