// Every operation of the crypt library with its secrets marked undefined for valgrind's memcheck,
// which then reports each branch and each memory index computed from them. Run under memcheck with
// an error exit code (see CMakeLists.txt): a report anywhere in the library fails the test. The
// library is the check's twin, whose table lookups select by masks so that their results carry the
// taint of their index. Outputs are marked defined before they are checked, since a ciphertext or a
// signature is public. Outside memcheck the client requests do nothing and the program only checks
// that the operations ran.
//
// With --secret-branch=NAME the program arms one of the library's test-only secret branches and
// runs only the operation that reaches it: memcheck must then report that branch.
#include "context.h"
#include "implementation.h"
#include "streebog.h"
#include "taint_probe.h"
#include "gost/cipher.h"
#include "gost/digest.h"
#include "gost/ec_key.h"
#include "gost/kdf.h"
#include "gost/keywrap.h"

#include <valgrind/memcheck.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

namespace {

using Bytes = std::vector<uint8_t>;

// Deterministic bytes, distinct per seed.
Bytes bytes(size_t len, uint32_t seed)
{
    Bytes b(len);
    // The multiplier is odd, so different seeds give different states modulo 2^32. The + 1 keeps
    // seed 0 away from state 0, which the shifts and xors below would never leave.
    uint32_t x = seed * 2654435761u + 1;
    for (auto& v : b) {
        x ^= x << 13;
        x ^= x >> 17;
        x ^= x << 5;
        v = static_cast<uint8_t>(x >> 24);
    }
    return b;
}

Bytes secret(size_t len, uint32_t seed)
{
    Bytes b = bytes(len, seed);
    // Marks the contents only. The vector's pointer and size stay defined, so loops over the
    // length are not reported, while anything computed from the bytes is.
    VALGRIND_MAKE_MEM_UNDEFINED(b.data(), b.size());
    return b;
}

template <class T> T published(T value)
{
    // The argument is a copy, so the marks are cleared on that copy alone and the caller's
    // original stays tainted.
    VALGRIND_MAKE_MEM_DEFINED(&value, sizeof value);
    return value;
}

Bytes published(Bytes b)
{
    // Bytes needs its own overload: the template would mark the vector object, its pointers and
    // size, and leave the bytes on the heap undefined.
    VALGRIND_MAKE_MEM_DEFINED(b.data(), b.size());
    return b;
}

// The seed of the context's generator, the private keys and the nonces all come from here.
uint32_t entropyCounter = 0;
int secretEntropy(void* buf, size_t len)
{
    // Counting the calls gives every request other bytes, so the generated keys and nonces differ,
    // yet each run of the program repeats the same sequence.
    const Bytes b = bytes(len, ++entropyCounter);
    std::memcpy(buf, b.data(), len);
    // Must follow the copy, because memcpy carries the defined state of b over to buf.
    VALGRIND_MAKE_MEM_UNDEFINED(buf, len);
    return 0;
}

crypt_ctx* newContext()
{
    crypt_callbacks callbacks{};
    // No random callback is set. The library then takes its random bytes from entropy as well, so
    // they arrive tainted too.
    callbacks.entropy = secretEntropy;
    crypt_ctx* ctx = nullptr;
    if (crypt_new(&callbacks, &ctx) != CRYPT_OK)
        return nullptr;
    return ctx;
}

int failures = 0;
int passes = 0;

void check(bool ok, const std::string& what)
{
    if (ok) {
        ++passes;
    } else {
        ++failures;
        std::printf("FAILED: %s\n", what.c_str());
    }
}

void checkOk(int rc, const std::string& what)
{
    // A return code can depend on secret data, as with a tag check or a key check. Without
    // clearing its marks, the comparison here would itself be reported by memcheck.
    check(published(rc) == CRYPT_OK, what);
}

// Encryption and decryption through one cipher context each; the round trip must give the input.
void cipherRoundTrip(crypt_ctx* ctx, unsigned id, uint32_t mode, uint32_t keyChange, const std::string& what)
{
    const bool mgm = mode == CRYPT_MODE_MGM;
    const bool wide = id == CRYPT_ALG_KUZNYECHIK;
    const size_t n = wide ? 16 : 8;
    const Bytes key = secret(32, 100 + id + mode);
    // ECB takes no IV, CTR half a block, CNT and MGM a whole block, and the chained modes two
    // blocks. For Kuznyechik with n = 16 that is 0, 8, 16 and 32 bytes.
    const size_t ivLen = mode == CRYPT_MODE_ECB ? 0
                         : mode == CRYPT_MODE_CTR ? n / 2
                         : mode == CRYPT_MODE_CNT || mgm ? n
                                                          : 2 * n;
    Bytes iv = bytes(ivLen, 7);
    // The MGM nonce is one bit shorter than the block, so the top bit of its first byte must be
    // clear.
    if (mgm)
        iv[0] &= 0x7f;
    const Bytes aad = bytes(41, 8);
    // The three extra bytes end the message in a partial block, 43 bytes for n = 8 or 83 for n =
    // 16. ECB and CBC take whole blocks only, so they get 40 or 80. The plain text stays defined,
    // so the taint in these operations starts from the key.
    const Bytes plain = bytes(5 * n + 3 - (mode == CRYPT_MODE_ECB || mode == CRYPT_MODE_CBC ? 3 : 0), 9);
    crypt_cipher_params p{};
    p.mode = mode;
    p.key_change = keyChange;
    p.iv = iv.empty() ? nullptr : iv.data();
    p.iv_len = iv.size();
    if (mgm) {
        p.aad = aad.data();
        p.aad_len = aad.size();
    }
    // Sections of two blocks make the message span three of them, so the key changes twice within
    // it. For n = 16 the sections hold 32, 32 and 19 bytes.
    if (keyChange == CRYPT_KEY_CHANGE_ACPKM)
        p.section_size = 2 * n;
    crypt_cipher* enc = nullptr;
    crypt_cipher* dec = nullptr;
    checkOk(crypt_cipher_new(ctx, id, &enc), what + ": new");
    checkOk(crypt_cipher_new(ctx, id, &dec), what + ": new");
    if (!enc || !dec)
        return;
    Bytes sealed(plain.size()), opened(plain.size());
    checkOk(crypt_cipher_encrypt_init(enc, key.data(), key.size(), &p), what + ": encrypt init");
    checkOk(crypt_cipher_encrypt(enc, plain.data(), sealed.data(), plain.size()), what + ": encrypt");
    uint8_t tag[16];
    size_t tagLen = n;
    if (mgm)
        checkOk(crypt_cipher_encrypt_final_tag(enc, tag, &tagLen), what + ": tag");
    else
        crypt_cipher_encrypt_final(enc);
    // Decryption then starts from public input, so what memcheck reports there comes from the key
    // and not from marks left over from encryption.
    sealed = published(sealed);
    VALGRIND_MAKE_MEM_DEFINED(tag, sizeof tag);
    checkOk(crypt_cipher_decrypt_init(dec, key.data(), key.size(), &p), what + ": decrypt init");
    checkOk(crypt_cipher_decrypt(dec, sealed.data(), opened.data(), sealed.size()), what + ": decrypt");
    if (mgm)
        checkOk(crypt_cipher_decrypt_final_tag(dec, tag, tagLen), what + ": tag check");
    else
        crypt_cipher_decrypt_final(dec);
    check(published(opened) == plain, what + ": round trip");
    crypt_cipher_free(enc);
    crypt_cipher_free(dec);
}

void ciphers(crypt_ctx* ctx)
{
    for (unsigned id : {CRYPT_ALG_GOST89_Z, CRYPT_ALG_GOST89_A}) {
        for (uint32_t mode : {CRYPT_MODE_ECB, CRYPT_MODE_CNT, CRYPT_MODE_CFB, CRYPT_MODE_CBC})
            cipherRoundTrip(ctx, id, mode, CRYPT_KEY_CHANGE_DEFAULT, "GOST 28147-89 " + std::to_string(mode));
    }
    for (unsigned id : {CRYPT_ALG_MAGMA, CRYPT_ALG_KUZNYECHIK}) {
        const std::string name = id == CRYPT_ALG_MAGMA ? "Magma " : "Kuznyechik ";
        for (uint32_t mode : {CRYPT_MODE_ECB, CRYPT_MODE_CTR, CRYPT_MODE_CFB, CRYPT_MODE_CBC, CRYPT_MODE_OFB,
                              CRYPT_MODE_MGM})
            cipherRoundTrip(ctx, id, mode, CRYPT_KEY_CHANGE_NONE, name + std::to_string(mode));
        cipherRoundTrip(ctx, id, CRYPT_MODE_CTR, CRYPT_KEY_CHANGE_ACPKM, name + "CTR-ACPKM");
    }
    // MGM's portable multiplication too.
    const uint8_t clmul = ctx->hasClmul;
    ctx->hasClmul = 0;
    for (unsigned id : {CRYPT_ALG_MAGMA, CRYPT_ALG_KUZNYECHIK})
        cipherRoundTrip(ctx, id, CRYPT_MODE_MGM, CRYPT_KEY_CHANGE_NONE, "portable MGM " + std::to_string(id));
    // The context is shared with the groups that run later, so the flag is put back for them.
    ctx->hasClmul = clmul;
}

void mac(crypt_ctx* ctx, unsigned id, uint32_t keyChange, const std::string& what)
{
    const Bytes key = secret(32, 200 + id + keyChange);
    const Bytes message = bytes(77, 10);
    crypt_mac_params p{};
    p.key_change = keyChange;
    if (keyChange == CRYPT_KEY_CHANGE_ACPKM_MASTER) {
        const size_t n = id == CRYPT_ALG_KUZNYECHIK ? 16 : 8;
        p.section_size = 2 * n;
        // Each section of the message needs a 32-byte key and one block of further key material,
        // and a master section yields that for two sections. For Magma that is 2 * 40 = 80 bytes:
        // the 77-byte message has five 16-byte sections, so the master key changes as well as the
        // section keys.
        p.master_section_size = 2 * (32 + n);
    }
    crypt_cipher* c = nullptr;
    checkOk(crypt_cipher_new(ctx, id, &c), what + ": new");
    if (!c)
        return;
    checkOk(crypt_mac_init(c, key.data(), key.size(), &p), what + ": init");
    checkOk(crypt_mac_update(c, message.data(), message.size()), what + ": update");
    // The MAC is neither published nor compared. This group checks how the value is computed, not
    // what it is.
    uint8_t out[16];
    size_t len = sizeof out;
    checkOk(crypt_mac_final(c, out, &len), what + ": final");
    crypt_cipher_free(c);
}

void macs(crypt_ctx* ctx)
{
    mac(ctx, CRYPT_ALG_GOST89_A, CRYPT_KEY_CHANGE_DEFAULT, "IMIT");
    for (unsigned id : {CRYPT_ALG_MAGMA, CRYPT_ALG_KUZNYECHIK}) {
        mac(ctx, id, CRYPT_KEY_CHANGE_NONE, "OMAC " + std::to_string(id));
        mac(ctx, id, CRYPT_KEY_CHANGE_ACPKM_MASTER, "OMAC-ACPKM " + std::to_string(id));
    }
}

void digestsAndHmacs(crypt_ctx* ctx)
{
    const Bytes message = bytes(150, 11);
    for (unsigned id : {CRYPT_HASH_GOST94_CRYPTOPRO, CRYPT_HASH_STREEBOG256, CRYPT_HASH_STREEBOG512,
                        CRYPT_HASH_GOST94_TEST}) {
        const std::string name = "hash " + std::to_string(id);
        // A digest of secret data, as HMAC and the key derivations take them.
        Bytes data = secret(150, 12 + id);
        uint8_t out[64];
        // The digest itself is not checked, and the HMAC below overwrites the buffer. Its 64 bytes
        // hold the longest digest, Streebog-512.
        crypt_hash(id, data.data(), data.size(), out);
        crypt_hmac* hmac = nullptr;
        checkOk(crypt_hmac_new(ctx, id, &hmac), name + ": HMAC new");
        if (!hmac)
            continue;
        const Bytes key = secret(32, 13 + id);
        checkOk(crypt_hmac_init(hmac, key.data(), key.size()), name + ": HMAC init");
        crypt_hmac_update(hmac, message.data(), message.size());
        size_t len = sizeof out;
        checkOk(crypt_hmac_final(hmac, out, &len), name + ": HMAC final");
        crypt_hmac_free(hmac);
    }
}

void derivations(crypt_ctx* ctx)
{
    const Bytes key = secret(32, 20);
    const Bytes message = bytes(24, 21);
    uint8_t out[64];
    checkOk(crypt_kdf_tree(ctx, key.data(), key.size(), message.data(), message.size(), 1, 512, 0, 64, out),
            "KDF_TREE");
    checkOk(crypt_kdf_256(ctx, key.data(), key.size(), message.data(), message.size(), out, 32), "KDF_256");
    // This derivation has no output argument and is given a key buffer of its own, so key is
    // unchanged for the TLSTREE calls below.
    Bytes ukmKey = secret(32, 22);
    const Bytes ukm = secret(16, 23);
    checkOk(crypt_kdf_ukm(ctx, ukmKey.data(), ukmKey.size(), ukm.data(), ukm.size()), "KDF of a UKM");
    crypt_tlstree* tree = nullptr;
    checkOk(crypt_tlstree_new(ctx, &tree), "TLSTREE new");
    if (!tree)
        return;
    const crypt_tlstree_masks masks{0xFFFFFFFFFFFF0000ull, 0xFFFFFFFFFFFFF000ull, 0xFFFFFFFFFFFFFFC0ull};
    checkOk(crypt_tlstree_set_key(tree, key.data(), key.size(), &masks), "TLSTREE key");
    // The masks clear the low 16, 12 and 6 bits of the sequence number. Numbers 0 and 1 therefore
    // mask to the same three values, 64 changes the third level only, and 4096 changes the second
    // and third. The loop thus covers an unchanged path as well as changes at two depths.
    for (uint64_t seq : {0ull, 1ull, 64ull, 4096ull})
        checkOk(crypt_tlstree_derive(tree, seq, out, 32), "TLSTREE " + std::to_string(seq));
    crypt_tlstree_free(tree);
}

void keyExport(crypt_ctx* ctx, unsigned id)
{
    const size_t n = id == CRYPT_ALG_KUZNYECHIK ? 16 : 8;
    const Bytes kek = secret(32, 30);
    const Bytes key = secret(32, 31);
    const Bytes macKey = secret(32, 33);
    const Bytes iv = bytes(n / 2, 34);
    // Holds the 32-byte key and a MAC of one block: 48 bytes for Kuznyechik, 40 for Magma. len
    // enters as the capacity and leaves as the size written, which the import needs exactly.
    uint8_t exported[48];
    size_t len = sizeof exported;
    checkOk(crypt_kexp15(ctx, id, macKey.data(), 32, kek.data(), 32, key.data(), 32, iv.data(), iv.size(), exported,
                         &len),
            "KExp15 " + std::to_string(id));
    // An exported key is meant to be sent, so it counts as public. Reports during the import then
    // come from the two keys that open it.
    VALGRIND_MAKE_MEM_DEFINED(exported, sizeof exported);
    Bytes opened(32);
    checkOk(crypt_kimp15(ctx, id, macKey.data(), 32, kek.data(), 32, exported, len, iv.data(), iv.size(),
                         opened.data(), 32),
            "KImp15 " + std::to_string(id));
}

void keyWraps(crypt_ctx* ctx)
{
    const Bytes kek = secret(32, 30);
    const Bytes key = secret(32, 31);
    // The UKM is tainted too, although it travels with the wrapped key. The RFC 4357 wrap derives
    // its wrapping key from the bits of the UKM, so this also covers that derivation.
    const Bytes ukm = secret(8, 32);
    crypt_wrapped_key wrapped{};
    Bytes opened(32);
    checkOk(crypt_key_wrap_gost89(ctx, CRYPT_ALG_GOST89_A, kek.data(), 32, key.data(), 32, ukm.data(), 8, &wrapped),
            "GOST 28147-89 key wrap");
    // Clears the marks on the whole structure, so the unwrap sees only the key-encryption key as
    // secret.
    wrapped = published(wrapped);
    checkOk(crypt_key_unwrap_gost89(ctx, CRYPT_ALG_GOST89_A, kek.data(), 32, &wrapped, opened.data(), 32),
            "GOST 28147-89 key unwrap");
    checkOk(crypt_key_wrap_4357(ctx, CRYPT_ALG_GOST89_A, kek.data(), 32, key.data(), 32, ukm.data(), 8, &wrapped),
            "RFC 4357 key wrap");
    wrapped = published(wrapped);
    checkOk(crypt_key_unwrap_4357(ctx, CRYPT_ALG_GOST89_A, kek.data(), 32, &wrapped, opened.data(), 32),
            "RFC 4357 key unwrap");
    for (unsigned id : {CRYPT_ALG_MAGMA, CRYPT_ALG_KUZNYECHIK})
        keyExport(ctx, id);
}

// A key whose private part is secret: its public key, a signature and its verification, and the
// agreement with a second key from both sides.
void curve(crypt_ctx* ctx, unsigned curveId, const std::vector<unsigned>& hashIds)
{
    const std::string name = "curve " + std::to_string(curveId);
    const size_t size = crypt_ec_key_size(curveId);
    crypt_ec_key* own = nullptr;
    crypt_ec_key* peer = nullptr;
    checkOk(crypt_ec_key_new(ctx, CRYPT_KEY_GOST3410, curveId, &own), name + ": new");
    checkOk(crypt_ec_key_new(ctx, CRYPT_KEY_GOST3410, curveId, &peer), name + ": new");
    if (!own || !peer)
        return;
    // Below q on every curve, so that the check of the key accepts it.
    Bytes priv = bytes(size, 40 + curveId);
    // Numbers are little-endian, so the last byte is the highest. Clearing its top two bits keeps
    // the key below 2^254 for 32 bytes and below 2^510 for 64.
    priv[size - 1] &= 0x3f;
    // Comes after the masking, because memcheck treats a bit and-ed with a known zero as defined;
    // the two cleared bits would otherwise not count as secret.
    VALGRIND_MAKE_MEM_UNDEFINED(priv.data(), priv.size());
    checkOk(crypt_ec_key_set(own, nullptr, 0, priv.data(), priv.size(), false), name + ": set");
    checkOk(crypt_ec_key_generate(peer), name + ": generate");
    Bytes ownPublic(2 * size), peerPublic(2 * size);
    // The first call leaves the size written in len. That is again 2 * size, so it serves as the
    // capacity for the peer's key without being set anew.
    size_t len = ownPublic.size();
    checkOk(crypt_ec_key_get_public(own, ownPublic.data(), &len), name + ": public key");
    checkOk(crypt_ec_key_get_public(peer, peerPublic.data(), &len), name + ": public key");
    ownPublic = published(ownPublic);
    peerPublic = published(peerPublic);
    crypt_ec_key* checked = nullptr;
    checkOk(crypt_ec_key_new(ctx, CRYPT_KEY_GOST3410, curveId, &checked), name + ": new");
    if (checked) {
        // Sets both halves with the check turned on, so the comparison of the private key with its
        // public key also runs on a tainted private key.
        checkOk(crypt_ec_key_set(checked, ownPublic.data(), ownPublic.size(), priv.data(), priv.size(), true),
                name + ": set with check");
        crypt_ec_key_free(checked);
    }
    const Bytes digest = bytes(size, 41);
    Bytes sig(2 * size);
    len = sig.size();
    checkOk(crypt_ec_sign(own, digest.data(), digest.size(), sig.data(), &len), name + ": sign");
    sig = published(sig);
    checkOk(crypt_ec_verify(own, digest.data(), digest.size(), sig.data(), sig.size()), name + ": verify");
    for (unsigned hashId : hashIds) {
        const Bytes ukm = secret(8, 42 + hashId);
        // Both buffers start as zeros. A 256-bit hash fills only 32 of the 64 bytes, and the equal
        // zero tails let the whole vectors be compared.
        Bytes a(64), b(64);
        size_t lenA = a.size(), lenB = b.size();
        checkOk(crypt_ec_vko(hashId, own, peerPublic.data(), peerPublic.size(), ukm.data(), ukm.size(), a.data(),
                             &lenA),
                name + ": VKO");
        checkOk(crypt_ec_vko(hashId, peer, ownPublic.data(), ownPublic.size(), ukm.data(), ukm.size(), b.data(),
                             &lenB),
                name + ": VKO");
        // Each side combines its own private key with the other's public key and the same UKM, so
        // the results must match. Both are published first, since the comparison branches on their
        // bytes.
        check(published(a) == published(b), name + ": both sides agree, hash " + std::to_string(hashId));
    }
    crypt_ec_key_free(own);
    crypt_ec_key_free(peer);
}

void curves(crypt_ctx* ctx)
{
    // The 256-bit curves are paired with both 256-bit hashes, the 512-bit curves below with
    // Streebog-512 alone.
    for (unsigned id : {CRYPT_CURVE_TC26_256_A, CRYPT_CURVE_CRYPTOPRO_A, CRYPT_CURVE_CRYPTOPRO_B,
                        CRYPT_CURVE_CRYPTOPRO_C})
        curve(ctx, id, {CRYPT_HASH_GOST94_CRYPTOPRO, CRYPT_HASH_STREEBOG256});
    for (unsigned id : {CRYPT_CURVE_TC26_512_A, CRYPT_CURVE_TC26_512_B, CRYPT_CURVE_TC26_512_C})
        curve(ctx, id, {CRYPT_HASH_STREEBOG512});
}

// The test-only secret branches, each after a call of a 64-bit cipher, and the operation that
// reaches it.
struct SecretBranch {
    const char* name;
    gost::taint::Site site;
    void (*run)(crypt_ctx*);
};

// Sites and operations do not match one to one. "imit" and "omac" arm the same site but reach it
// through different MACs, while "kexp15" and "kimp15" run the same export and import with a
// different site armed. A new entry must run an operation that reaches its site, or memcheck has
// nothing to report.
const SecretBranch kSecretBranches[] = {
    {"cnt", gost::taint::Site::counterGamma64,
     [](crypt_ctx* ctx) { cipherRoundTrip(ctx, CRYPT_ALG_GOST89_A, CRYPT_MODE_CNT, CRYPT_KEY_CHANGE_DEFAULT, "CNT"); }},
    {"imit", gost::taint::Site::macValue,
     [](crypt_ctx* ctx) { mac(ctx, CRYPT_ALG_GOST89_A, CRYPT_KEY_CHANGE_DEFAULT, "IMIT"); }},
    {"omac", gost::taint::Site::macValue,
     [](crypt_ctx* ctx) { mac(ctx, CRYPT_ALG_MAGMA, CRYPT_KEY_CHANGE_NONE, "OMAC"); }},
    {"mgm", gost::taint::Site::mgmAccumulator,
     [](crypt_ctx* ctx) { cipherRoundTrip(ctx, CRYPT_ALG_MAGMA, CRYPT_MODE_MGM, CRYPT_KEY_CHANGE_NONE, "MGM"); }},
    {"kexp15", gost::taint::Site::kexp15Mac, [](crypt_ctx* ctx) { keyExport(ctx, CRYPT_ALG_MAGMA); }},
    {"kimp15", gost::taint::Site::kimp15Key, [](crypt_ctx* ctx) { keyExport(ctx, CRYPT_ALG_MAGMA); }},
};

} // namespace

int main(int argc, char** argv)
{
    // Memcheck runs no AVX-512 code and shows the program a processor without AVX-512 or GFNI, so the
    // library's run-time choices take the portable paths; Streebog's and the block ciphers' are also
    // set here, so that the check does not rest on that.
    gost::streebog::choose(gost::streebog::Implementation::portable);
    gost::cores::choose(gost::Implementation::portable);
    crypt_ctx* ctx = newContext();
    check(ctx != nullptr, "context");
    if (!ctx)
        return 1;
    if (argc == 2) {
        const std::string wanted = argv[1];
        for (const auto& branch : kSecretBranches) {
            if (wanted == std::string("--secret-branch=") + branch.name) {
                gost::taint::arm(branch.site);
                branch.run(ctx);
                crypt_free(ctx);
                std::printf("%d passed, %d failed\n", passes, failures);
                // This status tells only whether the operation itself worked. The armed branch
                // shows up as a memcheck error, and so in the exit code that memcheck is told to
                // use for errors.
                return failures == 0 ? 0 : 1;
            }
        }
        std::printf("unknown argument %s\n", argv[1]);
        // A status of its own sets a mistyped branch name apart from failed checks, which give 1.
        return 2;
    }
    const std::pair<const char*, void (*)(crypt_ctx*)> groups[] = {
        {"ciphers", ciphers},         {"MACs", macs},          {"digests and HMAC", digestsAndHmacs},
        {"derivations", derivations}, {"key wraps", keyWraps}, {"curves", curves},
    };
    for (const auto& [name, run] : groups) {
        std::printf("%s\n", name);
        // Memcheck writes its reports to stderr by default. Flushing first puts the group's name
        // ahead of them, even when stdout is buffered into a file or pipe.
        std::fflush(stdout);
        run(ctx);
    }
    crypt_free(ctx);
    std::printf("%d passed, %d failed\n", passes, failures);
    return failures == 0 ? 0 : 1;
}
