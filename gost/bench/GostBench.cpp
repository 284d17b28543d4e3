// Crypt library throughput against nettle and GnuTLS on the same 1 MiB buffer, with the ratios
// printed after the run: gost/bench/gost_bench (see README). Streebog and the block ciphers run as
// the library runs them (the fastest implementation the processor offers) and, for comparison, in
// their portable form.

#include "gost/cipher.h"
#include "gost/digest.h"
#include "implementation.h"
#include "streebog.h"

#include <benchmark/benchmark.h>
#include <gnutls/crypto.h>
#include <gnutls/gnutls.h>
#include <nettle/gosthash94.h>
#include <nettle/streebog.h>

#include <cstdio>
#include <cstring>
#include <map>
#include <string>
#include <vector>

namespace {

constexpr size_t kBufferSize = 1 << 20;

// Input of all rows, created on first use. The decryption rows read the same bytes as ciphertext:
// CFB has no tag to check, so any content will do.
std::vector<uint8_t>& buffer()
{
    static std::vector<uint8_t> data(kBufferSize, 0x5A);
    return data;
}

// Shared destination of the cipher rows, as long as the input. It is filled with zeros at startup,
// so its memory has been written to before the first timing.
std::vector<uint8_t> out(kBufferSize);
// A fixed key of 32 bytes, the key size of all the ciphers here. It is not const because
// gnutls_datum_t holds a plain pointer.
uint8_t key[32] = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16, 17, 18, 19, 20, 21, 22, 23, 24, 25, 26, 27, 28, 29, 30, 31, 32};
// Each row uses only the first ivLen bytes. It is writable for gnutls_datum_t and because
// oursCipher may clear a bit in it for MGM.
uint8_t iv[16] = {9, 8, 7, 6, 5, 4, 3, 2, 1, 0, 1, 2, 3, 4, 5, 6};

// Constant entropy makes every run start alike; it suits a benchmark only.
int entropy(void* buf, size_t len)
{
    std::memset(buf, 0x42, len);
    return 0;
}

// Built by the lambda on the first call and then shared by the cipher and MAC rows for the rest of
// the process.
crypt_ctx* context()
{
    static crypt_ctx* ctx = [] {
        crypt_callbacks cb{entropy, nullptr, nullptr, nullptr};
        crypt_ctx* c = nullptr;
        crypt_new(&cb, &c);
        return c;
    }();
    return ctx;
}

void setBytes(benchmark::State& state)
{
    // Gives the row its bytes_per_second counter, which RatioReporter collects; a row that skips
    // this call gets no ratio. It is called after the loop, when the iteration count is final: 100
    // iterations count as 104857600 bytes.
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * kBufferSize);
}

// The path a row of ours ran, shown at the end of its line.
void labelPath(benchmark::State& state, gost::Implementation path)
{
    state.SetLabel(path == gost::Implementation::vector ? "vector" : "portable");
}

// The path and, on the portable one, the rounds a Streebog row ran.
void labelStreebogPath(benchmark::State& state)
{
    // Starts a hash only to see which path and rounds the library picks at this moment. The answer
    // is right only while the choice made for the row still holds, so it has to be asked before
    // that choice is undone.
    gost::streebog::State s;
    gost::streebog::start(s, false);
    if (s.implementation == gost::Implementation::vector) {
        state.SetLabel("vector");
    } else {
        state.SetLabel(s.rounds == gost::streebog::TableRounds::assembly ? "portable, assembly rounds"
                                                                          : "portable, C++ rounds");
    }
}

// Reports the choice in force now for the block ciphers, so a row must ask before onPortableCores
// switches back.
gost::Implementation corePath()
{
    return gost::cores::vectorChosen() ? gost::Implementation::vector : gost::Implementation::portable;
}

void oursStreebog(benchmark::State& state, int hash)
{
    // 64 bytes fit Streebog-512; Streebog-256 fills only half of them.
    uint8_t digest[64];
    for (auto _ : state) {
        crypt_hash(hash, buffer().data(), kBufferSize, digest);
        // Keeps the compiler from dropping a hash whose result nobody reads.
        benchmark::DoNotOptimize(digest);
    }
    setBytes(state);
    labelStreebogPath(state);
}

// The same hash on the portable implementation with the given rounds, whatever the processor offers
// and the library would pick; rounds the processor cannot run are refused and the library's kept.
void onPortableStreebog(benchmark::State& state, int hash, gost::streebog::TableRounds rounds)
{
    // The choice belongs to the library and not to this row, so it is set before the run and put
    // back to the fastest afterwards; otherwise the rows that follow would also run the portable
    // code. oursStreebog reads the label before it returns, while the choice still stands, so
    // rounds that were refused show up there as the ones really used.
    gost::streebog::choose(gost::streebog::Implementation::portable);
    gost::streebog::chooseRounds(rounds);
    oursStreebog(state, hash);
    gost::streebog::chooseRounds(gost::streebog::fastestRounds());
    gost::streebog::choose(gost::streebog::fastest());
}

// The rows ending in Portable take the assembly rounds wherever the processor has AVX, and those
// ending in PortableCxx the C++ ones: the two are compared on every processor, whichever of them the
// library runs there.
void onPortableAssemblyStreebog(benchmark::State& state, int hash)
{
    onPortableStreebog(state, hash, gost::streebog::TableRounds::assembly);
}

void onPortableCxxStreebog(benchmark::State& state, int hash)
{
    onPortableStreebog(state, hash, gost::streebog::TableRounds::cxx);
}

// The function names from here on double as benchmark names: BENCHMARK registers them as text and
// kComparisons refers to them by that text. Renaming one means changing its rows in the table too.
void OursStreebog512(benchmark::State& state) { oursStreebog(state, CRYPT_HASH_STREEBOG512); }
void OursStreebog512Portable(benchmark::State& s) { onPortableAssemblyStreebog(s, CRYPT_HASH_STREEBOG512); }
void OursStreebog256(benchmark::State& state) { oursStreebog(state, CRYPT_HASH_STREEBOG256); }
void OursStreebog256Portable(benchmark::State& s) { onPortableAssemblyStreebog(s, CRYPT_HASH_STREEBOG256); }
void OursStreebog512PortableCxx(benchmark::State& s) { onPortableCxxStreebog(s, CRYPT_HASH_STREEBOG512); }
void OursStreebog256PortableCxx(benchmark::State& s) { onPortableCxxStreebog(s, CRYPT_HASH_STREEBOG256); }

// nettle's Streebog-256 keeps the context and the update of Streebog-512.
void nettleStreebog(benchmark::State& state, void (*init)(streebog512_ctx*),
                    void (*digestOf)(streebog512_ctx*, size_t, uint8_t*), size_t length)
{
    uint8_t digest[64];
    for (auto _ : state) {
        // A fresh context per pass, so that setup and finishing are timed as in the one-call hash
        // of our rows.
        streebog512_ctx ctx;
        init(&ctx);
        streebog512_update(&ctx, kBufferSize, buffer().data());
        digestOf(&ctx, length, digest);
        benchmark::DoNotOptimize(digest);
    }
    setBytes(state);
}

void NettleStreebog512(benchmark::State& state)
{
    nettleStreebog(state, streebog512_init, streebog512_digest, STREEBOG512_DIGEST_SIZE);
}

void NettleStreebog256(benchmark::State& state)
{
    // Differs from the 512-bit row in its starting state and in the shorter digest.
    nettleStreebog(state, streebog256_init, streebog256_digest, STREEBOG256_DIGEST_SIZE);
}

void oursCipher(benchmark::State& state, unsigned id, uint32_t mode, size_t ivLen, uint32_t keyChange,
                bool encrypt = true)
{
    // The cipher object is created once, outside the timing, and set up anew on each pass.
    crypt_cipher* c = nullptr;
    crypt_cipher_new(context(), id, &c);
    crypt_cipher_params p{};
    p.mode = mode;
    p.key_change = keyChange;
    p.iv = iv;
    p.iv_len = ivLen;
    if (mode == CRYPT_MODE_MGM) {
        // MGM requires the top bit of the nonce to be zero. The first byte is 9, which already
        // meets this and stays as it is; the line matters if the shared iv is given another first
        // byte. A change here would remain for later rows.
        iv[0] &= 0x7F;
    }
    for (auto _ : state) {
        if (encrypt) {
            // Initialised inside the loop so that each pass encrypts one whole message from the
            // same key and IV, key setup included. Without it, later passes would continue the
            // stream, and modes that change keys along the way would be at another point of their
            // schedule.
            crypt_cipher_encrypt_init(c, key, 32, &p);
            crypt_cipher_encrypt(c, buffer().data(), out.data(), kBufferSize);
        } else {
            crypt_cipher_decrypt_init(c, key, 32, &p);
            crypt_cipher_decrypt(c, buffer().data(), out.data(), kBufferSize);
        }
        benchmark::DoNotOptimize(out.data());
    }
    crypt_cipher_free(c);
    setBytes(state);
    // Read after the loop but before any switch back to the fastest cores.
    labelPath(state, corePath());
}

// The counterpart of oursCipher. The handle is opened and closed on every pass, so the timing
// covers key setup as in our rows and, in addition, the cost of the handle itself.
void gnutlsCipher(benchmark::State& state, gnutls_cipher_algorithm_t algo, size_t ivLen, bool encrypt = true)
{
    gnutls_datum_t k{key, 32};
    // Points into the shared iv without copying; only the length differs between modes.
    gnutls_datum_t v{iv, static_cast<unsigned>(ivLen)};
    for (auto _ : state) {
        gnutls_cipher_hd_t hd;
        gnutls_cipher_init(&hd, algo, &k, &v);
        if (encrypt) {
            gnutls_cipher_encrypt2(hd, buffer().data(), kBufferSize, out.data(), kBufferSize);
        } else {
            gnutls_cipher_decrypt2(hd, buffer().data(), kBufferSize, out.data(), kBufferSize);
        }
        gnutls_cipher_deinit(hd);
        benchmark::DoNotOptimize(out.data());
    }
    setBytes(state);
}

void OursGost94(benchmark::State& state)
{
    uint8_t digest[32];
    for (auto _ : state) {
        crypt_hash(CRYPT_HASH_GOST94_CRYPTOPRO, buffer().data(), kBufferSize, digest);
        benchmark::DoNotOptimize(digest);
    }
    setBytes(state);
    // GOST R 34.11-94 is built on the GOST 28147-89 block cipher, so its path follows the choice
    // of the block cipher cores and not that of Streebog.
    labelPath(state, corePath());
}

void GnutlsGost94(benchmark::State& state)
{
    uint8_t digest[32];
    for (auto _ : state) {
        // The CryptoPro variant of the hash, the same as in our row and in nettle's gosthash94cp.
        gnutls_hash_fast(GNUTLS_DIG_GOSTR_94, buffer().data(), kBufferSize, digest);
        benchmark::DoNotOptimize(digest);
    }
    setBytes(state);
}

void NettleGost94(benchmark::State& state)
{
    uint8_t digest[32];
    for (auto _ : state) {
        gosthash94cp_ctx ctx;
        gosthash94cp_init(&ctx);
        gosthash94cp_update(&ctx, kBufferSize, buffer().data());
        gosthash94cp_digest(&ctx, 32, digest);
        benchmark::DoNotOptimize(digest);
    }
    setBytes(state);
}

// Computes a MAC over the buffer with whichever cipher is named. With GOST 28147-89 this serves
// the Imit rows, with the other two ciphers the OMAC rows.
void oursOmac(benchmark::State& state, unsigned id)
{
    crypt_cipher* c = nullptr;
    crypt_cipher_new(context(), id, &c);
    crypt_mac_params p{};
    // Sized for Kuznyechik's 16-byte block; the 8-byte block ciphers cannot give a longer tag.
    uint8_t mac[16];
    for (auto _ : state) {
        // Handed over by pointer, so it is set back to the buffer size on each pass.
        size_t len = sizeof(mac);
        crypt_mac_init(c, key, 32, &p);
        crypt_mac_update(c, buffer().data(), kBufferSize);
        crypt_mac_final(c, mac, &len);
        benchmark::DoNotOptimize(mac);
    }
    crypt_cipher_free(c);
    setBytes(state);
    labelPath(state, corePath());
}

void gnutlsMac(benchmark::State& state, gnutls_mac_algorithm_t algo)
{
    uint8_t mac[16];
    for (auto _ : state) {
        // One call does setup, update and finish, matching the three calls inside the loop of
        // oursOmac. Despite its name it runs whatever MAC algorithm it is given.
        gnutls_hmac_fast(algo, key, 32, buffer().data(), kBufferSize, mac);
        benchmark::DoNotOptimize(mac);
    }
    setBytes(state);
}

// The block ciphers' portable (table) implementation for the length of one benchmark.
void onPortableCores(benchmark::State& state, void (*run)(benchmark::State&))
{
    // Same pattern as onPortableStreebog: switch, run, switch back. The row passed in sets its own
    // label inside run, so it reads "portable" as long as the switch back comes last.
    gost::cores::choose(gost::Implementation::portable);
    run(state);
    gost::cores::choose(gost::cores::fastest());
}

// The IV length follows from the mode and the block size. CTR takes half a block, 8 bytes for
// Kuznyechik and 4 for Magma, and leaves the other half to the counter; CNT, CFB, CBC, OFB and MGM
// take a full block, 16 or 8 bytes.
void OursKuznyechikCtr(benchmark::State& s) { oursCipher(s, CRYPT_ALG_KUZNYECHIK, CRYPT_MODE_CTR, 8, CRYPT_KEY_CHANGE_NONE); }
// ACPKM derives a new key after every section of the message, so this row carries rekeying work
// that plain CTR does not. It is the like-for-like match for the GnuTLS row below.
void OursKuznyechikCtrAcpkm(benchmark::State& s) { oursCipher(s, CRYPT_ALG_KUZNYECHIK, CRYPT_MODE_CTR, 8, CRYPT_KEY_CHANGE_ACPKM); }
void GnutlsKuznyechikCtrAcpkm(benchmark::State& s) { gnutlsCipher(s, GNUTLS_CIPHER_KUZNYECHIK_CTR_ACPKM, 8); }
void OursKuznyechikOmac(benchmark::State& s) { oursOmac(s, CRYPT_ALG_KUZNYECHIK); }
void GnutlsKuznyechikOmac(benchmark::State& s) { gnutlsMac(s, GNUTLS_MAC_KUZNYECHIK_OMAC); }
void OursMagmaOmac(benchmark::State& s) { oursOmac(s, CRYPT_ALG_MAGMA); }
void GnutlsMagmaOmac(benchmark::State& s) { gnutlsMac(s, GNUTLS_MAC_MAGMA_OMAC); }
void OursMagmaCtrAcpkm(benchmark::State& s) { oursCipher(s, CRYPT_ALG_MAGMA, CRYPT_MODE_CTR, 4, CRYPT_KEY_CHANGE_ACPKM); }
void GnutlsMagmaCtrAcpkm(benchmark::State& s) { gnutlsCipher(s, GNUTLS_CIPHER_MAGMA_CTR_ACPKM, 4); }
// GOST 28147-89 runs with its default key change here and in its CFB, CBC and OFB rows, while
// Magma's rows in CFB, CBC and OFB run with none.
void OursGost89Cnt(benchmark::State& s) { oursCipher(s, CRYPT_ALG_GOST89_Z, CRYPT_MODE_CNT, 8, CRYPT_KEY_CHANGE_DEFAULT); }
void GnutlsGost89Cnt(benchmark::State& s) { gnutlsCipher(s, GNUTLS_CIPHER_GOST28147_TC26Z_CNT, 8); }
void OursKuznyechikMgm(benchmark::State& s) { oursCipher(s, CRYPT_ALG_KUZNYECHIK, CRYPT_MODE_MGM, 16, CRYPT_KEY_CHANGE_NONE); }
void OursMagmaMgm(benchmark::State& s) { oursCipher(s, CRYPT_ALG_MAGMA, CRYPT_MODE_MGM, 8, CRYPT_KEY_CHANGE_NONE); }
// CFB decryption: every block independent. GnuTLS has CFB for GOST 28147-89 only (with meshing);
// Kuznyechik is set beside its CTR-ACPKM, its only Kuznyechik cipher.
void OursGost89CfbDecrypt(benchmark::State& s) { oursCipher(s, CRYPT_ALG_GOST89_Z, CRYPT_MODE_CFB, 8, CRYPT_KEY_CHANGE_DEFAULT, false); }
// Magma is GOST 28147-89 with a fixed S-box and another byte order, which makes the GnuTLS CFB row
// of that cipher a fair yardstick for it as well.
void OursMagmaCfbDecrypt(benchmark::State& s) { oursCipher(s, CRYPT_ALG_MAGMA, CRYPT_MODE_CFB, 8, CRYPT_KEY_CHANGE_NONE, false); }
void OursKuznyechikCfbDecrypt(benchmark::State& s) { oursCipher(s, CRYPT_ALG_KUZNYECHIK, CRYPT_MODE_CFB, 16, CRYPT_KEY_CHANGE_NONE, false); }
void GnutlsGost89CfbDecrypt(benchmark::State& s) { gnutlsCipher(s, GNUTLS_CIPHER_GOST28147_TC26Z_CFB, 8, false); }
// The modes serial by nature, one block after another; GnuTLS has neither CBC nor OFB for them, so
// they are set beside its CFB encryption, serial in the same way.
void OursGost89CfbEncrypt(benchmark::State& s) { oursCipher(s, CRYPT_ALG_GOST89_Z, CRYPT_MODE_CFB, 8, CRYPT_KEY_CHANGE_DEFAULT); }
void OursMagmaCfbEncrypt(benchmark::State& s) { oursCipher(s, CRYPT_ALG_MAGMA, CRYPT_MODE_CFB, 8, CRYPT_KEY_CHANGE_NONE); }
void GnutlsGost89CfbEncrypt(benchmark::State& s) { gnutlsCipher(s, GNUTLS_CIPHER_GOST28147_TC26Z_CFB, 8); }
void OursGost89CbcEncrypt(benchmark::State& s) { oursCipher(s, CRYPT_ALG_GOST89_Z, CRYPT_MODE_CBC, 8, CRYPT_KEY_CHANGE_DEFAULT); }
void OursMagmaCbcEncrypt(benchmark::State& s) { oursCipher(s, CRYPT_ALG_MAGMA, CRYPT_MODE_CBC, 8, CRYPT_KEY_CHANGE_NONE); }
void OursGost89Ofb(benchmark::State& s) { oursCipher(s, CRYPT_ALG_GOST89_Z, CRYPT_MODE_OFB, 8, CRYPT_KEY_CHANGE_DEFAULT); }
void OursMagmaOfb(benchmark::State& s) { oursCipher(s, CRYPT_ALG_MAGMA, CRYPT_MODE_OFB, 8, CRYPT_KEY_CHANGE_NONE); }
// Goes through the OMAC routine; the cipher id alone makes it the GOST 28147-89 MAC.
void OursGost89Imit(benchmark::State& s) { oursOmac(s, CRYPT_ALG_GOST89_Z); }
void GnutlsGost89Imit(benchmark::State& s) { gnutlsMac(s, GNUTLS_MAC_GOST28147_TC26Z_IMIT); }
// Each Portable row hands the plain row above to onPortableCores, so both do exactly the same work
// and differ only in the cores chosen.
void OursGost89CfbDecryptPortable(benchmark::State& s) { onPortableCores(s, OursGost89CfbDecrypt); }
void OursMagmaCfbDecryptPortable(benchmark::State& s) { onPortableCores(s, OursMagmaCfbDecrypt); }
void OursKuznyechikCfbDecryptPortable(benchmark::State& s) { onPortableCores(s, OursKuznyechikCfbDecrypt); }
void OursGost89CfbEncryptPortable(benchmark::State& s) { onPortableCores(s, OursGost89CfbEncrypt); }
void OursMagmaCfbEncryptPortable(benchmark::State& s) { onPortableCores(s, OursMagmaCfbEncrypt); }
void OursGost89CbcEncryptPortable(benchmark::State& s) { onPortableCores(s, OursGost89CbcEncrypt); }
void OursMagmaCbcEncryptPortable(benchmark::State& s) { onPortableCores(s, OursMagmaCbcEncrypt); }
void OursGost89OfbPortable(benchmark::State& s) { onPortableCores(s, OursGost89Ofb); }
void OursMagmaOfbPortable(benchmark::State& s) { onPortableCores(s, OursMagmaOfb); }
void OursGost89ImitPortable(benchmark::State& s) { onPortableCores(s, OursGost89Imit); }
void OursGost94Portable(benchmark::State& s) { onPortableCores(s, OursGost94); }
void OursKuznyechikCtrPortable(benchmark::State& s) { onPortableCores(s, OursKuznyechikCtr); }
void OursKuznyechikCtrAcpkmPortable(benchmark::State& s) { onPortableCores(s, OursKuznyechikCtrAcpkm); }
void OursKuznyechikOmacPortable(benchmark::State& s) { onPortableCores(s, OursKuznyechikOmac); }
void OursMagmaOmacPortable(benchmark::State& s) { onPortableCores(s, OursMagmaOmac); }
void OursMagmaCtrAcpkmPortable(benchmark::State& s) { onPortableCores(s, OursMagmaCtrAcpkm); }
void OursGost89CntPortable(benchmark::State& s) { onPortableCores(s, OursGost89Cnt); }
void OursKuznyechikMgmPortable(benchmark::State& s) { onPortableCores(s, OursKuznyechikMgm); }
void OursMagmaMgmPortable(benchmark::State& s) { onPortableCores(s, OursMagmaMgm); }

// Registration order is the order of running and printing, so our row, its portable form and the
// reference appear next to each other. A new row needs a line here to run and one in kComparisons
// to get a ratio.
BENCHMARK(OursStreebog512);
BENCHMARK(OursStreebog512Portable);
BENCHMARK(OursStreebog512PortableCxx);
BENCHMARK(NettleStreebog512);
BENCHMARK(OursStreebog256);
BENCHMARK(OursStreebog256Portable);
BENCHMARK(OursStreebog256PortableCxx);
BENCHMARK(NettleStreebog256);
BENCHMARK(OursKuznyechikCtr);
BENCHMARK(OursKuznyechikCtrPortable);
BENCHMARK(OursKuznyechikCtrAcpkm);
BENCHMARK(OursKuznyechikCtrAcpkmPortable);
BENCHMARK(GnutlsKuznyechikCtrAcpkm);
BENCHMARK(OursKuznyechikOmac);
BENCHMARK(OursKuznyechikOmacPortable);
BENCHMARK(GnutlsKuznyechikOmac);
BENCHMARK(OursMagmaOmac);
BENCHMARK(OursMagmaOmacPortable);
BENCHMARK(GnutlsMagmaOmac);
BENCHMARK(OursMagmaCtrAcpkm);
BENCHMARK(OursMagmaCtrAcpkmPortable);
BENCHMARK(GnutlsMagmaCtrAcpkm);
BENCHMARK(OursGost89Cnt);
BENCHMARK(OursGost89CntPortable);
BENCHMARK(GnutlsGost89Cnt);
BENCHMARK(OursKuznyechikMgm);
BENCHMARK(OursKuznyechikMgmPortable);
BENCHMARK(OursMagmaMgm);
BENCHMARK(OursMagmaMgmPortable);
BENCHMARK(OursGost89CfbDecrypt);
BENCHMARK(OursGost89CfbDecryptPortable);
BENCHMARK(GnutlsGost89CfbDecrypt);
BENCHMARK(OursMagmaCfbDecrypt);
BENCHMARK(OursMagmaCfbDecryptPortable);
BENCHMARK(OursKuznyechikCfbDecrypt);
BENCHMARK(OursKuznyechikCfbDecryptPortable);
BENCHMARK(OursGost89CfbEncrypt);
BENCHMARK(OursGost89CfbEncryptPortable);
BENCHMARK(GnutlsGost89CfbEncrypt);
BENCHMARK(OursMagmaCfbEncrypt);
BENCHMARK(OursMagmaCfbEncryptPortable);
BENCHMARK(OursGost89CbcEncrypt);
BENCHMARK(OursGost89CbcEncryptPortable);
BENCHMARK(OursMagmaCbcEncrypt);
BENCHMARK(OursMagmaCbcEncryptPortable);
BENCHMARK(OursGost89Ofb);
BENCHMARK(OursGost89OfbPortable);
BENCHMARK(OursMagmaOfb);
BENCHMARK(OursMagmaOfbPortable);
BENCHMARK(OursGost89Imit);
BENCHMARK(OursGost89ImitPortable);
BENCHMARK(GnutlsGost89Imit);
BENCHMARK(OursGost94);
BENCHMARK(OursGost94Portable);
BENCHMARK(GnutlsGost94);
BENCHMARK(NettleGost94);

// Console output plus the bytes per second of every benchmark, for the ratios: the median when
// repetitions are asked for (it comes after the single runs), else the single run.
class RatioReporter : public benchmark::ConsoleReporter {
public:
    void ReportRuns(const std::vector<Run>& runs) override
    {
        ConsoleReporter::ReportRuns(runs);
        for (const auto& run : runs) {
            auto it = run.counters.find("bytes_per_second");
            // Single runs and the median are taken; mean, deviation and other aggregates are not,
            // or they would replace the median under the same name.
            bool usable = run.run_type == Run::RT_Iteration || run.aggregate_name == "median";
            if (it != run.counters.end() && usable) {
                // Later entries overwrite earlier ones of that name, which is how the median wins
                // over the single runs.
                rates[run.run_name.str()] = it->second.value;
            }
        }
    }
    std::map<std::string, double> rates;
};

// Names the two rows to divide. The reference may be another library's row or one of our own in a
// different form.
struct Comparison {
    const char* ours;
    const char* reference;
    double target;  // 0: shown for comparison, no target of its own
};

// A row may appear more than once with different references, as OursGost94 does with GnuTLS,
// nettle and its own portable form. Names are matched as text against what ran, and a pair with a
// missing half prints nothing, so a misspelt name shows only as an absent line.
const Comparison kComparisons[] = {
    {"OursStreebog512", "NettleStreebog512", 1.2},
    {"OursStreebog512Portable", "NettleStreebog512", 0},
    {"OursStreebog512PortableCxx", "NettleStreebog512", 0},
    {"OursStreebog256", "NettleStreebog256", 1.2},
    {"OursStreebog256Portable", "NettleStreebog256", 0},
    {"OursStreebog256PortableCxx", "NettleStreebog256", 0},
    {"OursKuznyechikCtr", "GnutlsKuznyechikCtrAcpkm", 3.0},
    {"OursKuznyechikCtrPortable", "GnutlsKuznyechikCtrAcpkm", 0},
    {"OursKuznyechikCtrAcpkm", "GnutlsKuznyechikCtrAcpkm", 3.0},
    {"OursKuznyechikCtrAcpkmPortable", "GnutlsKuznyechikCtrAcpkm", 0},
    {"OursKuznyechikOmac", "GnutlsKuznyechikOmac", 3.0},
    {"OursKuznyechikOmacPortable", "GnutlsKuznyechikOmac", 0},
    {"OursMagmaOmac", "GnutlsMagmaOmac", 0},
    {"OursMagmaOmacPortable", "GnutlsMagmaOmac", 0},
    {"OursMagmaCtrAcpkm", "GnutlsMagmaCtrAcpkm", 1.0},
    {"OursMagmaCtrAcpkmPortable", "GnutlsMagmaCtrAcpkm", 0},
    {"OursGost89Cnt", "GnutlsGost89Cnt", 1.0},
    {"OursGost89CntPortable", "GnutlsGost89Cnt", 0},
    {"OursGost89CfbDecrypt", "GnutlsGost89CfbDecrypt", 1.0},
    {"OursGost89CfbDecryptPortable", "GnutlsGost89CfbDecrypt", 0},
    {"OursMagmaCfbDecrypt", "GnutlsGost89CfbDecrypt", 1.0},
    {"OursMagmaCfbDecryptPortable", "GnutlsGost89CfbDecrypt", 0},
    {"OursKuznyechikCfbDecrypt", "GnutlsKuznyechikCtrAcpkm", 1.0},
    {"OursKuznyechikCfbDecryptPortable", "GnutlsKuznyechikCtrAcpkm", 0},
    {"OursGost94", "GnutlsGost94", 1.0},
    {"OursGost94Portable", "GnutlsGost94", 0},
    {"OursGost94", "NettleGost94", 0},
    // Serial by nature and constant-time: shown so that a regression is seen, without a target.
    {"OursGost89CfbEncrypt", "GnutlsGost89CfbEncrypt", 0},
    {"OursGost89CfbEncryptPortable", "GnutlsGost89CfbEncrypt", 0},
    {"OursMagmaCfbEncrypt", "GnutlsGost89CfbEncrypt", 0},
    {"OursMagmaCfbEncryptPortable", "GnutlsGost89CfbEncrypt", 0},
    {"OursGost89CbcEncrypt", "GnutlsGost89CfbEncrypt", 0},
    {"OursGost89CbcEncryptPortable", "GnutlsGost89CfbEncrypt", 0},
    {"OursMagmaCbcEncrypt", "GnutlsGost89CfbEncrypt", 0},
    {"OursMagmaCbcEncryptPortable", "GnutlsGost89CfbEncrypt", 0},
    {"OursGost89Ofb", "GnutlsGost89CfbEncrypt", 0},
    {"OursGost89OfbPortable", "GnutlsGost89CfbEncrypt", 0},
    {"OursMagmaOfb", "GnutlsGost89CfbEncrypt", 0},
    {"OursMagmaOfbPortable", "GnutlsGost89CfbEncrypt", 0},
    {"OursGost89Imit", "GnutlsGost89Imit", 0},
    {"OursGost89ImitPortable", "GnutlsGost89Imit", 0},
    // The vector implementation beside the portable one, on the same work; Streebog's assembly
    // rounds beside its C++ ones.
    {"OursStreebog512Portable", "OursStreebog512PortableCxx", 0},
    {"OursStreebog256Portable", "OursStreebog256PortableCxx", 0},
    {"OursKuznyechikCtr", "OursKuznyechikCtrPortable", 0},
    {"OursKuznyechikOmac", "OursKuznyechikOmacPortable", 0},
    {"OursKuznyechikMgm", "OursKuznyechikMgmPortable", 0},
    {"OursMagmaOmac", "OursMagmaOmacPortable", 0},
    {"OursMagmaCtrAcpkm", "OursMagmaCtrAcpkmPortable", 0},
    {"OursGost89Cnt", "OursGost89CntPortable", 0},
    {"OursMagmaMgm", "OursMagmaMgmPortable", 0},
    {"OursGost89CfbDecrypt", "OursGost89CfbDecryptPortable", 0},
    {"OursMagmaCfbDecrypt", "OursMagmaCfbDecryptPortable", 0},
    {"OursKuznyechikCfbDecrypt", "OursKuznyechikCfbDecryptPortable", 0},
    {"OursGost94", "OursGost94Portable", 0},
    {"OursGost89CfbEncrypt", "OursGost89CfbEncryptPortable", 0},
    {"OursMagmaCfbEncrypt", "OursMagmaCfbEncryptPortable", 0},
    {"OursGost89CbcEncrypt", "OursGost89CbcEncryptPortable", 0},
    {"OursMagmaCbcEncrypt", "OursMagmaCbcEncryptPortable", 0},
    {"OursGost89Ofb", "OursGost89OfbPortable", 0},
    {"OursMagmaOfb", "OursMagmaOfbPortable", 0},
    {"OursGost89Imit", "OursGost89ImitPortable", 0},
};

}  // namespace

int main(int argc, char** argv)
{
    // Takes the benchmark library's own flags out of the arguments, such as a filter or a number
    // of repetitions.
    benchmark::Initialize(&argc, argv);
    RatioReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    std::printf("\n%-34s %-30s %8s %8s\n", "ours", "reference", "ratio", "target");
    for (const auto& c : kComparisons) {
        auto a = reporter.rates.find(c.ours), b = reporter.rates.find(c.reference);
        // Both rows must have run, which a filter can prevent, and the reference rate must be
        // above zero because it is the divisor.
        if (a != reporter.rates.end() && b != reporter.rates.end() && b->second > 0) {
            // These are rates, so ours goes on top: 1200 MB/s against 1000 MB/s prints 1.20, and
            // above 1 means ours is faster.
            std::printf("%-34s %-30s %8.2f ", c.ours, c.reference, a->second / b->second);
            // The target is printed beside the ratio for the reader to compare; missing it does
            // not change the exit status. A target of 0 prints as a dash.
            if (c.target > 0) {
                std::printf("%8.1f\n", c.target);
            } else {
                std::printf("%8s\n", "-");
            }
        }
    }
    benchmark::Shutdown();
    return 0;
}
