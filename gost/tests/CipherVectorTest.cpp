// Cipher contexts and MACs against the published examples: GOST R 34.12/34.13-2015 Annex A,
// R 1323565.1.017 (ACPKM), RFC 9058 (MGM) and the GOST 28147-89 vectors of the library test suites.
// Each stream vector also runs byte by byte, and every ciphertext decrypts back; every test runs on
// each implementation of the block ciphers.

#include "CipherTestSupport.h"

#include <gtest/gtest.h>

#include <algorithm>

using namespace CryptTest;

namespace {

// Gives the inner boundaries 1 to len - 1; the runners add the last piece themselves. Length 3
// gives {1, 2}, so three pieces of one byte, and lengths 0 and 1 give no splits.
std::vector<size_t> everyByte(size_t len)
{
    std::vector<size_t> splits;
    for (size_t i = 1; i < len; ++i) {
        splits.push_back(i);
    }
    return splits;
}

// Checks encryption against the published ciphertext and decryption against the plaintext, each in
// one call and, if streaming is set, byte by byte. Comparing hex strings makes a failure print
// readable values. Streaming must be false for ECB and CBC, which take whole blocks.
void checkBothWays(crypt_ctx* ctx, unsigned id, const Bytes& key, const crypt_cipher_params& p, const Bytes& plain,
                   const std::string& expected, bool streaming)
{
    EXPECT_EQ(toHex(runCipher(ctx, id, true, key, p, plain)), expected);
    Bytes cipherText = hex(expected);
    EXPECT_EQ(toHex(runCipher(ctx, id, false, key, p, cipherText)), toHex(plain));
    if (streaming) {
        EXPECT_EQ(toHex(runCipher(ctx, id, true, key, p, plain, everyByte(plain.size()))), expected);
        EXPECT_EQ(toHex(runCipher(ctx, id, false, key, p, cipherText, everyByte(plain.size()))), toHex(plain));
    }
}

// A name not listed is taken as CFB, so a new mode in the vector files needs a line here. MAC
// entries have to be sorted out before the call.
uint32_t modeOf(const std::string& name)
{
    if (name == "ECB") return CRYPT_MODE_ECB;
    if (name == "CTR") return CRYPT_MODE_CTR;
    if (name == "OFB") return CRYPT_MODE_OFB;
    if (name == "CBC") return CRYPT_MODE_CBC;
    return CRYPT_MODE_CFB;
}

}  // namespace

// Ciphers and MACs get separate fixtures, so each group can be filtered by suite name; both run
// once per implementation.
class CipherVectors : public OnEachCoreImplementation {};
INSTANTIATE_TEST_SUITE_P(Cores, CipherVectors, coreImplementations(), coreImplementationName);
class MacVectors : public OnEachCoreImplementation {};
INSTANTIATE_TEST_SUITE_P(Cores, MacVectors, coreImplementations(), coreImplementationName);

TEST_P(CipherVectors, Gost3413ModesForKuznyechikAndMagma)
{
    Context ctx;
    for (auto [set, id] : {std::pair{"kuznyechik_gost3413_modes", CRYPT_ALG_KUZNYECHIK},
                           std::pair{"magma_gost3413_modes", CRYPT_ALG_MAGMA}}) {
        for (const auto& c : vectors(set)) {
            std::string mode = c.at("mode");
            SCOPED_TRACE(std::string(set) + " " + mode);
            Bytes key = hex(c.at("key").get<std::string>());
            // The mode files also hold MAC examples. They have no cipher mode, so they are checked
            // through runMac, whole and byte by byte, and leave the loop before modeOf.
            if (mode == "MAC") {
                Bytes msg = hex(c.at("message").get<std::string>());
                crypt_mac_params mp{};
                EXPECT_EQ(toHex(runMac(ctx, id, key, mp, msg)), c.at("mac_full_block").get<std::string>());
                EXPECT_EQ(toHex(runMac(ctx, id, key, mp, msg, everyByte(msg.size()))),
                          c.at("mac_full_block").get<std::string>());
                continue;
            }
            // Entries without an IV, such as ECB, get an empty one, which modeParams turns into a
            // null pointer. The vector has to be a named variable because the parameters point
            // into it.
            Bytes iv = c.contains("iv") ? hex(c.at("iv").get<std::string>()) : Bytes{};
            auto p = modeParams(modeOf(mode), iv);
            bool streaming = mode != "ECB" && mode != "CBC";
            checkBothWays(ctx, id, key, p, hex(c.at("plaintext").get<std::string>()), c.at("ciphertext"), streaming);
        }
    }
}

// The Annex A example repeated gives its ciphertext repeated: ECB over many batches of the
// multi-block calls, with a part batch at the end.
TEST_P(CipherVectors, EcbOfTheExampleRepeatedAcrossBatches)
{
    Context ctx;
    for (auto [set, id] : {std::pair{"kuznyechik_gost3413_modes", CRYPT_ALG_KUZNYECHIK},
                           std::pair{"magma_gost3413_modes", CRYPT_ALG_MAGMA}}) {
        for (const auto& c : vectors(set)) {
            if (c.at("mode") != "ECB") {
                continue;
            }
            SCOPED_TRACE(set);
            Bytes plain, expected;
            // ECB encrypts blocks independently, so repeating the plaintext must repeat the
            // ciphertext, and one short published example can check a long input.
            for (int i = 0; i < 25; ++i) {
                Bytes p = hex(c.at("plaintext").get<std::string>()), e = hex(c.at("ciphertext").get<std::string>());
                plain.insert(plain.end(), p.begin(), p.end());
                expected.insert(expected.end(), e.begin(), e.end());
            }
            checkBothWays(ctx, id, hex(c.at("key").get<std::string>()), modeParams(CRYPT_MODE_ECB, {}), plain,
                          toHex(expected), false);
        }
    }
}

TEST_P(CipherVectors, Gost28147EcbCfbAndCnt)
{
    Context ctx;
    // Counts the vectors that were really run. Entries are skipped when their S-box has no id, so
    // without the check at the end a renamed set could leave the test passing with nothing
    // compared.
    int checked = 0;
    for (const auto& c : vectors("gost28147_89_ecb")) {
        unsigned id = gost89IdOf(c.at("sbox"));
        if (!id) {
            continue;  // S-box sets without a cipher id
        }
        SCOPED_TRACE(c.at("sbox").get<std::string>());
        // The ECB vectors are run under one unchanged key, so key change is switched off
        // explicitly.
        auto p = modeParams(CRYPT_MODE_ECB, {}, CRYPT_KEY_CHANGE_NONE);
        checkBothWays(ctx, id, hex(c.at("key").get<std::string>()), p, hex(c.at("plaintext").get<std::string>()),
                      c.at("ciphertext"), false);
        ++checked;
    }
    for (const char* set : {"gost28147_89_cfb", "gost28147_89_cnt"}) {
        for (const auto& c : vectors(set)) {
            unsigned id = gost89IdOf(c.at("sbox"));
            if (!id) {
                continue;
            }
            SCOPED_TRACE(std::string(set) + " " + c.at("sbox").get<std::string>());
            // Vectors exist with and without meshing; for those with it the default is used, which
            // checks that CFB and CNT mesh unless told otherwise.
            uint32_t keyChange = c.at("key_meshing").get<bool>() ? CRYPT_KEY_CHANGE_DEFAULT : CRYPT_KEY_CHANGE_NONE;
            auto iv = hex(c.at("iv").get<std::string>());
            auto p = modeParams(std::string(set) == "gost28147_89_cfb" ? CRYPT_MODE_CFB : CRYPT_MODE_CNT, iv, keyChange);
            checkBothWays(ctx, id, hex(c.at("key").get<std::string>()), p, hex(c.at("plaintext").get<std::string>()),
                          c.at("ciphertext"), true);
            ++checked;
        }
    }
    EXPECT_GE(checked, 10);
}

TEST_P(CipherVectors, CtrAcpkm)
{
    Context ctx;
    for (const auto& c : vectors("ctr_acpkm")) {
        unsigned id = c.at("cipher") == "magma" ? CRYPT_ALG_MAGMA : CRYPT_ALG_KUZNYECHIK;
        SCOPED_TRACE(c.at("cipher").get<std::string>());
        auto iv = hex(c.at("iv").get<std::string>());
        // The section size comes from the vector and not from the default, because the key changes
        // must fall where the example places them.
        auto p = modeParams(CRYPT_MODE_CTR, iv, CRYPT_KEY_CHANGE_ACPKM, c.at("section_size_bytes").get<uint64_t>());
        checkBothWays(ctx, id, hex(c.at("key").get<std::string>()), p, hex(c.at("plaintext").get<std::string>()),
                      c.at("ciphertext"), true);
    }
}

TEST_P(CipherVectors, Mgm)
{
    Context ctx;
    for (const char* set : {"mgm_kuznyechik", "mgm_magma"}) {
        unsigned id = std::string(set) == "mgm_magma" ? CRYPT_ALG_MAGMA : CRYPT_ALG_KUZNYECHIK;
        for (const auto& c : vectors(set)) {
            SCOPED_TRACE(std::string(set) + " " + c.at("name").get<std::string>());
            Bytes key = hex(c.at("key").get<std::string>());
            Bytes nonce = hex(c.at("nonce").get<std::string>());
            Bytes aad = hex(c.at("associated_data").get<std::string>());
            Bytes plain = hex(c.at("plaintext").get<std::string>());
            auto p = modeParams(CRYPT_MODE_MGM, nonce);
            // With no associated data both pointer and length are zero. Otherwise the parameters
            // borrow aad, which stays alive for both init calls below.
            p.aad = aad.empty() ? nullptr : aad.data();
            p.aad_len = aad.size();
            // Each vector runs twice, with and without carry-less multiplication, so both ways of
            // computing the tag are held to the published value.
            for (bool clmulOff : {false, true}) {
                // A context of its own for each round keeps the switched-off setting from reaching
                // the next vector. The setting is made before any cipher is created from the
                // context.
                Context local;
                if (clmulOff) {
                    disableClmul(local);
                }
                auto e = newCipher(local, id);
                ASSERT_EQ(crypt_cipher_encrypt_init(e.get(), key.data(), key.size(), &p), CRYPT_OK);
                Bytes out(plain.size());
                // Feeding single bytes makes the text end inside a block at nearly every call, so
                // the state kept between calls is tested along with the result.
                for (size_t i = 0; i < plain.size(); ++i) {
                    ASSERT_EQ(crypt_cipher_encrypt(e.get(), plain.data() + i, out.data() + i, 1), CRYPT_OK);
                }
                uint8_t tag[16];
                // Holds the room in the buffer on entry and the real tag length on return, which
                // is then used for both the comparison and the decryption.
                size_t tagLen = sizeof(tag);
                ASSERT_EQ(crypt_cipher_encrypt_final_tag(e.get(), tag, &tagLen), CRYPT_OK);
                EXPECT_EQ(toHex(out), c.at("ciphertext").get<std::string>());
                EXPECT_EQ(toHex(tag, tagLen), c.at("tag").get<std::string>());

                auto d = newCipher(local, id);
                ASSERT_EQ(crypt_cipher_decrypt_init(d.get(), key.data(), key.size(), &p), CRYPT_OK);
                Bytes back(out.size());
                // A vector may have no plaintext and authenticate just the associated data; the
                // decrypt call is then left out and the tag check still runs.
                if (!out.empty()) {
                    ASSERT_EQ(crypt_cipher_decrypt(d.get(), out.data(), back.data(), out.size()), CRYPT_OK);
                }
                // Decryption takes the expected tag as input and reports the match through its
                // return code, so CRYPT_OK here means that the tag was accepted.
                EXPECT_EQ(crypt_cipher_decrypt_final_tag(d.get(), tag, tagLen), CRYPT_OK);
                EXPECT_EQ(back, plain);
            }
        }
    }
}

// Long texts take whole blocks in batches; byte by byte they go one block at a time, the path the
// published examples check. Both must give one ciphertext and tag, and decrypt in place.
TEST_P(CipherVectors, MgmInBatchesMatchesByteByByte)
{
    Context ctx;
    for (const char* set : {"mgm_kuznyechik", "mgm_magma"}) {
        unsigned id = std::string(set) == "mgm_magma" ? CRYPT_ALG_MAGMA : CRYPT_ALG_KUZNYECHIK;
        const auto& c = vectors(set).at(0);
        SCOPED_TRACE(set);
        Bytes key = hex(c.at("key").get<std::string>());
        Bytes aad = hex(c.at("associated_data").get<std::string>());
        Bytes nonce = hex(c.at("nonce").get<std::string>());
        // 1000 bytes are 62 Kuznyechik blocks and a rest of 8 bytes, or exactly 125 Magma blocks,
        // so both a partial and a full last block occur.
        Bytes plain = pseudoRandom(1000, 3);
        auto p = modeParams(CRYPT_MODE_MGM, nonce);
        p.aad = aad.data();
        p.aad_len = aad.size();
        // Encrypts the text in pieces of the given size and returns the ciphertext with the tag
        // appended. EXPECT is used because the lambda returns a value, which rules out fatal
        // assertions.
        auto encrypt = [&](size_t piece) {
            auto e = newCipher(ctx, id);
            EXPECT_EQ(crypt_cipher_encrypt_init(e.get(), key.data(), key.size(), &p), CRYPT_OK);
            // Leaves room for the longest tag; the resize below drops what a shorter tag doesn't
            // use, so the tag length can later be found from the sizes.
            Bytes out(plain.size() + 16);
            for (size_t off = 0; off < plain.size(); off += piece) {
                size_t len = std::min(piece, plain.size() - off);
                EXPECT_EQ(crypt_cipher_encrypt(e.get(), plain.data() + off, out.data() + off, len), CRYPT_OK);
            }
            size_t tagLen = 16;
            EXPECT_EQ(crypt_cipher_encrypt_final_tag(e.get(), out.data() + plain.size(), &tagLen), CRYPT_OK);
            out.resize(plain.size() + tagLen);
            return out;
        };
        Bytes sealed = encrypt(plain.size());
        EXPECT_EQ(toHex(sealed), toHex(encrypt(1)));
        // 333 is 20 Kuznyechik blocks plus 13 bytes, or 41 Magma blocks plus 5. The calls take
        // 333, 333, 333 and 1 bytes, so later pieces first have to finish a started block.
        EXPECT_EQ(toHex(sealed), toHex(encrypt(333)));  // pieces that end inside blocks

        auto d = newCipher(ctx, id);
        ASSERT_EQ(crypt_cipher_decrypt_init(d.get(), key.data(), key.size(), &p), CRYPT_OK);
        // Copies the ciphertext without the tag, since the in-place call overwrites its buffer
        // while the tag is still needed from sealed.
        Bytes text(sealed.begin(), sealed.begin() + static_cast<long>(plain.size()));
        ASSERT_EQ(crypt_cipher_decrypt_inplace(d.get(), text.data(), text.size()), CRYPT_OK);
        EXPECT_EQ(crypt_cipher_decrypt_final_tag(d.get(), sealed.data() + plain.size(), sealed.size() - plain.size()),
                  CRYPT_OK);
        EXPECT_EQ(text, plain);
    }
}

// CFB decryption takes whole segments in batches, reading each gamma input from the register and
// the ciphertext; byte by byte it goes one segment at a time, the path the published examples check.
// Every register length (one block, two as in the examples, one not a multiple of the block) and
// gamma size (whole block, half, an odd size) must give the text back at lengths across the batches,
// in one call, in pieces and in place.
TEST_P(CipherVectors, CfbDecryptionInBatchesMatchesByteByByte)
{
    Context ctx;
    const Bytes key = pseudoRandom(32, 41);
    for (unsigned id : {CRYPT_ALG_MAGMA, CRYPT_ALG_KUZNYECHIK}) {
        const size_t n = id == CRYPT_ALG_KUZNYECHIK ? 16 : 8;
        // For Kuznyechik this gives registers of 16, 32 and 53 bytes, for Magma 8, 16 and 29. The
        // register length has no parameter of its own here: it is set through the length of the
        // IV.
        for (size_t registerLength : {n, 2 * n, 3 * n + 5}) {
            // Gamma sizes are 16, 8 and 3 bytes for Kuznyechik and 8, 4 and 3 for Magma. With 3,
            // segments don't line up with blocks.
            for (size_t gamma : {n, n / 2, size_t(3)}) {
                const Bytes iv = pseudoRandom(registerLength, uint32_t(registerLength));
                auto p = modeParams(CRYPT_MODE_CFB, iv);
                p.gamma_size = gamma;
                // Length 2 is shorter than the smallest gamma, so it is a lone partial segment.
                // 255 is 85 full segments at gamma 3, while 256 leaves one byte over.
                for (size_t len : {2, 255, 256, 257, 700, 2049}) {
                    SCOPED_TRACE(testing::Message() << "id " << id << " register " << registerLength << " gamma "
                                                    << gamma << " length " << len);
                    const Bytes cipherText = pseudoRandom(len, uint32_t(len + gamma));
                    // The byte-by-byte result serves as the reference for the other three
                    // decryptions.
                    const Bytes plain = runCipher(ctx, id, false, key, p, cipherText, everyByte(len));
                    EXPECT_EQ(runCipher(ctx, id, false, key, p, cipherText), plain);
                    EXPECT_EQ(runCipher(ctx, id, false, key, p, cipherText, randomSplits(len, uint32_t(len))), plain);
                    // Encrypting back ties the reference itself down: if the slow path were wrong
                    // in a way encryption doesn't share, the ciphertext would not return.
                    EXPECT_EQ(runCipher(ctx, id, true, key, p, plain), cipherText);
                    auto c = newCipher(ctx, id);
                    ASSERT_EQ(crypt_cipher_decrypt_init(c.get(), key.data(), key.size(), &p), CRYPT_OK);
                    Bytes inPlace = cipherText;
                    ASSERT_EQ(crypt_cipher_decrypt_inplace(c.get(), inPlace.data(), inPlace.size()), CRYPT_OK);
                    EXPECT_EQ(inPlace, plain);
                }
            }
        }
    }
}

TEST_P(MacVectors, OmacAcpkm)
{
    Context ctx;
    for (const auto& c : vectors("omac_acpkm")) {
        unsigned id = c.at("cipher") == "magma" ? CRYPT_ALG_MAGMA : CRYPT_ALG_KUZNYECHIK;
        Bytes msg = hex(c.at("message").get<std::string>());
        SCOPED_TRACE(c.at("cipher").get<std::string>() + " " + std::to_string(msg.size()));
        crypt_mac_params p{};
        p.key_change = CRYPT_KEY_CHANGE_ACPKM_MASTER;
        // Both sizes come from the vector: the section after which the working key changes, and
        // the longer one for the master key that supplies the key material. They must be those of
        // the example or the MAC differs.
        p.section_size = c.at("section_size_bytes");
        p.master_section_size = c.at("acpkm_master_section_T_star_bytes");
        Bytes key = hex(c.at("key").get<std::string>());
        EXPECT_EQ(toHex(runMac(ctx, id, key, p, msg)), c.at("mac").get<std::string>());
        EXPECT_EQ(toHex(runMac(ctx, id, key, p, msg, everyByte(msg.size()))), c.at("mac").get<std::string>());
    }
}

TEST_P(MacVectors, Imit)
{
    Context ctx;
    for (const auto& c : vectors("gost28147_89_imit")) {
        unsigned id = gost89IdOf(c.at("sbox"));
        if (!id || c.contains("verification_mismatch")) {
            continue;  // messages under one block: the published value and libgcrypt disagree
        }
        Bytes msg = hex(c.at("message").get<std::string>());
        std::string expected = c.at("mac");
        SCOPED_TRACE(expected);
        crypt_mac_params p{};
        // Meshing is switched off here; the default would change the key in messages longer than a
        // section.
        p.key_change = CRYPT_KEY_CHANGE_NONE;
        // Declared outside the branch because p.iv points into it and it must live until runMac
        // returns. Vectors with an empty IV leave the pointer null.
        Bytes iv;
        if (!c.at("iv").get<std::string>().empty()) {
            iv = hex(c.at("iv").get<std::string>());
            p.iv = iv.data();
            p.iv_len = iv.size();
        }
        Bytes mac = runMac(ctx, id, hex(c.at("key").get<std::string>()), p, msg);
        // Published values can be shorter than what runMac returns, so as many hex digits are
        // compared as the vector gives; 8 digits, for example, cover 4 bytes.
        EXPECT_EQ(toHex(mac).substr(0, expected.size()), expected);
    }
}

TEST_P(MacVectors, TlsRecordImit)
{
    Context ctx;
    for (const auto& c : vectors("tls12_record_gost28147_cnt_imit")) {
        Bytes plain = hex(c.at("tls_plaintext").get<std::string>());
        Bytes macInput(8 + plain.size(), 0);  // sequence number 0, then the record
        std::copy(plain.begin(), plain.end(), macInput.begin() + 8);
        // Zeroed parameters leave the key change at its default and set no IV.
        crypt_mac_params mp{};
        Bytes mac = runMac(ctx, CRYPT_ALG_GOST89_Z, hex(c.at("mac_key").get<std::string>()), mp, macInput);
        // Eight hex digits are the 4 bytes of IMIT that the record carries; further bytes from
        // runMac are ignored.
        EXPECT_EQ(toHex(mac).substr(0, 8), c.at("mac").get<std::string>());
    }
}
