#include "streebog.h"

#include "kuznyechik.h"
#include "memory.h"
#include "secret_lookup.h"

#include <atomic>
#include <cstddef>
#include <cstring>
#include <utility>

#if defined(__x86_64__)
#include <immintrin.h>
#endif

namespace gost::streebog {
namespace {

// The twelve round constants of GOST R 34.11-2012 (RFC 6986 section 6), as little-endian words.
const uint64_t kRoundConstants[12][8] = {
    {0xdd806559f2a64507ull, 0x05767436cc744d23ull, 0xa2422a08a460d315ull, 0x4b7ce09192676901ull,
     0x714eb88d7585c4fcull, 0x2f6a76432e45d016ull, 0xebcb2f81c0657c1full, 0xb1085bda1ecadae9ull},
    {0xe679047021b19bb7ull, 0x55dda21bd7cbcd56ull, 0x5cb561c2db0aa7caull, 0x9ab5176b12d69958ull,
     0x61d55e0f16b50131ull, 0xf3feea720a232b98ull, 0x4fe39d460f70b5d7ull, 0x6fa3b58aa99d2f1aull},
    {0x991e96f50aba0ab2ull, 0xc2b6f443867adb31ull, 0xc1c93a376062db09ull, 0xd3e20fe490359eb1ull,
     0xf2ea7514b1297b7bull, 0x06f15e5f529c1f8bull, 0x0a39fc286a3d8435ull, 0xf574dcac2bce2fc7ull},
    {0x220cbebc84e3d12eull, 0x3453eaa193e837f1ull, 0xd8b71333935203beull, 0xa9d72c82ed03d675ull,
     0x9d721cad685e353full, 0x488e857e335c3c7dull, 0xf948e1a05d71e4ddull, 0xef1fdfb3e81566d2ull},
    {0x601758fd7c6cfe57ull, 0x7a56a27ea9ea63f5ull, 0xdfff00b723271a16ull, 0xbfcd1747253af5a3ull,
     0x359e35d7800fffbdull, 0x7f151c1f1686104aull, 0x9a3f410c6ca92363ull, 0x4bea6bacad474799ull},
    {0xfa68407a46647d6eull, 0xbf71c57236904f35ull, 0x0af21f66c2bec6b6ull, 0xcffaa6b71c9ab7b4ull,
     0x187f9ab49af08ec6ull, 0x2d66c4f95142a46cull, 0x6fa4c33b7a3039c0ull, 0xae4faeae1d3ad3d9ull},
    {0x8886564d3a14d493ull, 0x3517454ca23c4af3ull, 0x06476983284a0504ull, 0x0992abc52d822c37ull,
     0xd3473e33197a93c9ull, 0x399ec6c7e6bf87c9ull, 0x51ac86febf240954ull, 0xf4c70e16eeaac5ecull},
    {0xa47f0dd4bf02e71eull, 0x36acc2355951a8d9ull, 0x69d18d2bd1a5c42full, 0xf4892bcb929b0690ull,
     0x89b4443b4ddbc49aull, 0x4eb7f8719c36de1eull, 0x03e7aa020c6e4141ull, 0x9b1f5b424d93c9a7ull},
    {0x7261445183235adbull, 0x0e38dc92cb1f2a60ull, 0x7b2b8a9aa6079c54ull, 0x800a440bdbb2ceb1ull,
     0x3cd955b7e00d0984ull, 0x3a7d3a1b25894224ull, 0x944c9ad8ec165fdeull, 0x378f5a541631229bull},
    {0x74b4c7fb98459cedull, 0x3698fad1153bb6c3ull, 0x7a1e6c303b7652f4ull, 0x9fe76702af69334bull,
     0x1fffe18a1b336103ull, 0x8941e71cff8a78dbull, 0x382ae548b2e4f3f3ull, 0xabbedea680056f52ull},
    {0x6bcaa4cd81f32d1bull, 0xdea2594ac06fd85dull, 0xefbacd1d7d476e98ull, 0x8a1d71efea48b9caull,
     0x2001802114846679ull, 0xd8fa6bbbebab0761ull, 0x3002c6cd635afe94ull, 0x7bcd9ed0efc889fbull},
    {0x48bc924af11bd720ull, 0xfaf417d5d9b21b99ull, 0xe71da4aa88e12852ull, 0x5d80ef9d1891cc86ull,
     0xf82012d430219f9bull, 0xcda43c32bcdf1d77ull, 0xd21380b00449b17aull, 0x378ee767f11631baull},
};

// The matrix A of the linear transformation l (RFC 6986 section 5.4); bit 63 of the input selects row 0.
const uint64_t kMatrixA[64] = {
    0x8e20faa72ba0b470ull, 0x47107ddd9b505a38ull, 0xad08b0e0c3282d1cull, 0xd8045870ef14980eull,
    0x6c022c38f90a4c07ull, 0x3601161cf205268dull, 0x1b8e0b0e798c13c8ull, 0x83478b07b2468764ull,
    0xa011d380818e8f40ull, 0x5086e740ce47c920ull, 0x2843fd2067adea10ull, 0x14aff010bdd87508ull,
    0x0ad97808d06cb404ull, 0x05e23c0468365a02ull, 0x8c711e02341b2d01ull, 0x46b60f011a83988eull,
    0x90dab52a387ae76full, 0x486dd4151c3dfdb9ull, 0x24b86a840e90f0d2ull, 0x125c354207487869ull,
    0x092e94218d243cbaull, 0x8a174a9ec8121e5dull, 0x4585254f64090fa0ull, 0xaccc9ca9328a8950ull,
    0x9d4df05d5f661451ull, 0xc0a878a0a1330aa6ull, 0x60543c50de970553ull, 0x302a1e286fc58ca7ull,
    0x18150f14b9ec46ddull, 0x0c84890ad27623e0ull, 0x0642ca05693b9f70ull, 0x0321658cba93c138ull,
    0x86275df09ce8aaa8ull, 0x439da0784e745554ull, 0xafc0503c273aa42aull, 0xd960281e9d1d5215ull,
    0xe230140fc0802984ull, 0x71180a8960409a42ull, 0xb60c05ca30204d21ull, 0x5b068c651810a89eull,
    0x456c34887a3805b9ull, 0xac361a443d1c8cd2ull, 0x561b0d22900e4669ull, 0x2b838811480723baull,
    0x9bcf4486248d9f5dull, 0xc3e9224312c8c1a0ull, 0xeffa11af0964ee50ull, 0xf97d86d98a327728ull,
    0xe4fa2054a80b329cull, 0x727d102a548b194eull, 0x39b008152acb8227ull, 0x9258048415eb419dull,
    0x492c024284fbaec0ull, 0xaa16012142f35760ull, 0x550b8e9e21f7a530ull, 0xa48b474f9ef5dc18ull,
    0x70a6a56e2440598eull, 0x3853dc371220a247ull, 0x1ca76e95091051adull, 0x0edd37c48a08a6d8ull,
    0x07e095624504536cull, 0x8d70c431ac02a736ull, 0xc83862965601dd1bull, 0x641c314b2b8ee083ull,
};

uint64_t linear(uint64_t x)
{
    uint64_t r = 0;
    for (int bit = 0; bit < 64; ++bit) {
        if (x >> bit & 1) {
            r ^= kMatrixA[63 - bit];
        }
    }
    return r;
}

// Combined LPS tables: output word i of LPS(x) = XOR over j of kLps[j][byte i of word j],
// with kLps[j][v] = l(π(v) placed in byte j).
struct LpsTables {
    uint64_t t[8][256];
    uint64_t readPastTheEnd;  // the assembly rounds read 16 bytes at each entry
};

LpsTables buildLps()
{
    LpsTables tables{};
    for (int j = 0; j < 8; ++j) {
        for (int v = 0; v < 256; ++v) {
            tables.t[j][v] = linear(uint64_t(kPi[v]) << (8 * j));
        }
    }
    return tables;
}

const LpsTables kLps = buildLps();

// Word i of LPS(x), with x in registers: byte i of every word j of x, looked up in table j. The
// words are shifted down a byte per call, so calls for i = 0..7 in turn take each byte once.
inline uint64_t lpsWordShifting(uint64_t (&x)[8])
{
    uint64_t r = 0;
    for (unsigned j = 0; j < 8; ++j) {
        r ^= secretEntry(kLps.t[j], uint8_t(x[j]));
        x[j] >>= 8;
    }
    return r;
}

// Word i of LPS(x), with x in memory: the bytes are read by loads rather than taken by shifts
// (byte i of word j at 8j + i, the words being little-endian like the rest of this file).
inline uint64_t lpsWordLoading(const uint64_t* x, unsigned i)
{
    const uint8_t* b = reinterpret_cast<const uint8_t*>(x);
    uint64_t r = 0;
    for (unsigned j = 0; j < 8; ++j) {
        r ^= secretEntry(kLps.t[j], b[8 * j + i]);
    }
    return r;
}

inline void copyWords(const uint64_t* from, uint64_t (&to)[8])
{
    for (unsigned j = 0; j < 8; ++j) {
        to[j] = from[j];
    }
}

// Word i of the 512-bit little-endian value at m, which need not be aligned.
inline uint64_t word(const uint8_t* m, unsigned i)
{
    uint64_t w;
    std::memcpy(&w, m + 8 * i, sizeof(w));
    return w;
}

// The values of g_N that go through LPS, owned by the caller so that a run of blocks wipes them once.
struct Workspace {
    uint64_t state[8];
    uint64_t key[2][8];  // K_i ^ C_i; a C++ round reads one and writes the other, an assembly round
                         // overwrites the first
    uint64_t shifted[8];  // a C++ round's copy of the state, whose bytes it shifts out
};

// Where the assembly rounds find the key input, the state being at the start.
constexpr unsigned kKeyOffset = offsetof(Workspace, key);
static_assert(offsetof(Workspace, state) == 0);

// One round: LPS of the state and of the key input side by side, handing word i of each to
// `next`. The two are independent, so their lookups overlap. The state's bytes are taken by shifts
// from registers and the key's read from memory: that shares the work between the arithmetic units
// and the load ports, and leaves registers enough for the state. The state is shifted in a copy,
// `shifted`, kept in the workspace so that it is wiped with the rest; nothing else reaches the copy
// (hence restrict), so the compiler still holds it in registers. The loop is unrolled so that the
// byte offsets are constants.
template <class Next>
inline void round(uint64_t (&__restrict shifted)[8], const uint64_t* state, const uint64_t* key, Next next)
{
    copyWords(state, shifted);
#pragma GCC unroll 8
    for (unsigned i = 0; i < 8; ++i) {
        const uint64_t stateWord = lpsWordShifting(shifted);
        next(i, stateWord, lpsWordLoading(key, i));
    }
}

constexpr unsigned kRounds = sizeof(kRoundConstants) / sizeof(kRoundConstants[0]);

#if defined(__x86_64__) && defined(__LP64__) && (defined(__GNUC__) || defined(__clang__)) && \
    !defined(GOST_TAINT_LOOKUPS)
#define STREEBOG_ASSEMBLY_ROUNDS 1

// The same round as `round`, its registers laid out by hand: compilers keep too few values in
// registers and take each byte with a copy and a shift. The sums of both LPS live in the sixteen
// xmm registers, word i of the state's in xmm i and of the key's in xmm 8 + i, so each input word is
// read once and spread over all eight sums (table j for word j): the state's word into rax and the
// key's into rbx, whose second bytes have registers of their own (ah, bh), so a shift serves two
// bytes. Each VPXOR from a table reads 16 bytes, the entry and the next, whose half is ignored (hence
// the padding after the tables). Both values are overwritten in place once every word is read. rsi
// holds each index. Every table read is by a secret index, as in the C++ form (see secret_lookup.h),
// and there is no branch; the constant-time check's build leaves this out, as its lookups must read
// whole tables.
#define SB_TABLE(j) #j "*2048(%[t],%%rsi,8)"
#define SB_FIRST(j, x) "vmovq " SB_TABLE(j) ", %%xmm" #x "\n\t"
#define SB_ADD(j, x) "vpxor " SB_TABLE(j) ", %%xmm" #x ", %%xmm" #x "\n\t"
#define SB_BYTE(reg, j, x, sum) "movzbl %%" reg ", %%esi\n\t" sum(j, x)
#define SB_LOW_BYTES(j, state, key, sum) SB_BYTE("al", j, state, sum) SB_BYTE("bl", j, key, sum)
#define SB_HIGH_BYTES(j, state, key, sum) SB_BYTE("ah", j, state, sum) SB_BYTE("bh", j, key, sum)
#define SB_SHIFT "shrq $16, %%rax\n\tshrq $16, %%rbx\n\t"
// Word j of the state and of the key input, added into every sum.
#define SB_WORD(j, sum) "movq 8*" #j "(%[w]), %%rax\n\tmovq %c[key]+8*" #j "(%[w]), %%rbx\n\t" \
    SB_LOW_BYTES(j, 0, 8, sum) SB_HIGH_BYTES(j, 1, 9, sum) SB_SHIFT \
    SB_LOW_BYTES(j, 2, 10, sum) SB_HIGH_BYTES(j, 3, 11, sum) SB_SHIFT \
    SB_LOW_BYTES(j, 4, 12, sum) SB_HIGH_BYTES(j, 5, 13, sum) SB_SHIFT \
    SB_LOW_BYTES(j, 6, 14, sum) SB_HIGH_BYTES(j, 7, 15, sum)
// Word i of the new state (LPS of the state ^ the new key) and of the next key input (^ C).
#define SB_STORE(i, k) \
    "vpxor %%xmm" #k ", %%xmm" #i ", %%xmm" #i "\n\tvmovq %%xmm" #i ", 8*" #i "(%[w])\n\t" \
    "vmovq %%xmm" #k ", %%rsi\n\txorq 8*" #i "(%[c]), %%rsi\n\tmovq %%rsi, %c[key]+8*" #i "(%[w])\n\t"

// One round on the workspace: the state and the first key buffer, each overwritten in place.
inline void assemblyRound(Workspace& w, const uint64_t* constants)
{
    asm volatile(SB_WORD(0, SB_FIRST) SB_WORD(1, SB_ADD) SB_WORD(2, SB_ADD) SB_WORD(3, SB_ADD)
                 SB_WORD(4, SB_ADD) SB_WORD(5, SB_ADD) SB_WORD(6, SB_ADD) SB_WORD(7, SB_ADD)
                 SB_STORE(0, 8) SB_STORE(1, 9) SB_STORE(2, 10) SB_STORE(3, 11)
                 SB_STORE(4, 12) SB_STORE(5, 13) SB_STORE(6, 14) SB_STORE(7, 15)
                 :
                 : [w] "r"(&w), [t] "r"(kLps.t[0]), [c] "r"(constants), [key] "i"(kKeyOffset)
                 : "rax", "rbx", "rsi", "xmm0", "xmm1", "xmm2", "xmm3", "xmm4", "xmm5", "xmm6", "xmm7",
                   "xmm8", "xmm9", "xmm10", "xmm11", "xmm12", "xmm13", "xmm14", "xmm15", "memory", "cc");
}

#undef SB_TABLE
#undef SB_FIRST
#undef SB_ADD
#undef SB_BYTE
#undef SB_LOW_BYTES
#undef SB_HIGH_BYTES
#undef SB_SHIFT
#undef SB_WORD
#undef SB_STORE

bool assemblyRoundsSupported()
{
    static const bool supported = __builtin_cpu_supports("avx");
    return supported;
}

#else

bool assemblyRoundsSupported()
{
    return false;
}

#endif

// h = g_N(h, m) = E(LPS(h ^ N), m) ^ h ^ m, with K_1 = LPS(h ^ N), K_(i+1) = LPS(K_i ^ C_i) and
// the state s_(i+1) = LPS(s_i) ^ K_(i+1) from s_1 = m ^ K_1. This part leaves s_1 in the state and
// K_1 ^ C_1 in the first key buffer, for the rounds.
inline void startRounds(Workspace& w, const uint64_t* h, const uint64_t* n, const uint8_t* m)
{
    for (unsigned j = 0; j < 8; ++j) {
        w.state[j] = h[j] ^ n[j];
    }
    for (unsigned i = 0; i < 8; ++i) {
        w.key[0][i] = lpsWordLoading(w.state, i);
    }
    for (unsigned i = 0; i < 8; ++i) {
        w.state[i] = word(m, i) ^ w.key[0][i];
        w.key[0][i] ^= kRoundConstants[0][i];
    }
}

inline void compress(Workspace& w, uint64_t* h, const uint64_t* n, const uint8_t* m)
{
    startRounds(w, h, n, m);
    uint64_t* keyIn = w.key[0];
    uint64_t* keyOut = w.key[1];
    for (unsigned r = 1; r < kRounds; ++r) {
        round(w.shifted, w.state, keyIn, [&](unsigned i, uint64_t state, uint64_t key) {
            w.state[i] = state ^ key;
            keyOut[i] = key ^ kRoundConstants[r][i];
        });
        std::swap(keyIn, keyOut);
    }
    round(w.shifted, w.state, keyIn, [&](unsigned i, uint64_t state, uint64_t key) {
        h[i] ^= state ^ key ^ word(m, i);
    });
}

#ifdef STREEBOG_ASSEMBLY_ROUNDS
// The same g_N with the assembly rounds. The last round's next key input, made with zeros for
// constants, is not read.
inline void compressInAssembly(Workspace& w, uint64_t* h, const uint64_t* n, const uint8_t* m)
{
    static const uint64_t noConstants[8] = {};
    startRounds(w, h, n, m);
    for (unsigned r = 1; r < kRounds; ++r) {
        assemblyRound(w, kRoundConstants[r]);
    }
    assemblyRound(w, noConstants);
    for (unsigned i = 0; i < 8; ++i) {
        h[i] ^= w.state[i] ^ word(m, i);
    }
}
#endif

// a = a + m modulo 2^512.
inline void add512(uint64_t* a, const uint8_t* m)
{
    uint64_t carry = 0;
    for (unsigned i = 0; i < 8; ++i) {
        const uint64_t sum = a[i] + word(m, i);
        const uint64_t total = sum + carry;
        carry = (sum < a[i]) | (total < sum);
        a[i] = total;
    }
}

// n = n + bits modulo 2^512; the carry stops at the first word that does not wrap.
inline void addBits(uint64_t* n, uint64_t bits)
{
    for (unsigned i = 0; i < 8; ++i, bits = 1) {
        n[i] += bits;
        if (n[i] >= bits) {
            return;
        }
    }
}

#if defined(__x86_64__) && (defined(__GNUC__) || defined(__clang__))
#define STREEBOG_VECTOR 1

// The vector form of LPS holds the 64 bytes of a value in one register. S looks every byte up in π,
// held in four registers, with no memory access that depends on the data; P and L together are, for each input word j, word j spread over all eight lanes and
// multiplied in lane k by the 8x8 bit matrix taking its bytes to byte k of the output, summed over j.
// That sum holds byte k of output word i at 8k + i: one byte permutation puts it back in order.

// kAffine.m[j][k]: the matrix from byte j of a word to byte k of its image under l, in the layout
// of GF2P8AFFINEQB (byte 7 - b holds the input bits that make output bit b).
struct AffineMatrices {
    uint64_t m[8][8];
};

AffineMatrices buildAffine()
{
    AffineMatrices a{};
    for (unsigned j = 0; j < 8; ++j) {
        for (unsigned k = 0; k < 8; ++k) {
            uint64_t matrix = 0;
            for (unsigned b = 0; b < 8; ++b) {
                uint64_t row = 0;
                for (unsigned t = 0; t < 8; ++t) {
                    row |= (kMatrixA[63 - 8 * j - t] >> (8 * k + b) & 1) << t;
                }
                matrix |= row << (8 * (7 - b));
            }
            a.m[j][k] = matrix;
        }
    }
    return a;
}

const AffineMatrices kAffine = buildAffine();

// Byte 8i + k of the result is byte 8k + i of the sum.
struct Transposition {
    uint8_t from[64];
};

Transposition buildTransposition()
{
    Transposition t{};
    for (unsigned p = 0; p < 64; ++p) {
        t.from[p] = static_cast<uint8_t>(8 * (p % 8) + p / 8);
    }
    return t;
}

const Transposition kTransposition = buildTransposition();

#define STREEBOG_VECTOR_TARGET __attribute__((target("avx512f,avx512bw,avx512vbmi,gfni")))

struct VectorConstants {
    __m512i pi[4];
    __m512i affine[8];
    __m512i transposition;
};

STREEBOG_VECTOR_TARGET inline __m512i lpsVector(__m512i x, const VectorConstants& c)
{
    const __m512i low = _mm512_permutex2var_epi8(c.pi[0], x, c.pi[1]);
    const __m512i high = _mm512_permutex2var_epi8(c.pi[2], x, c.pi[3]);
    const __m512i s = _mm512_mask_blend_epi8(_mm512_movepi8_mask(x), low, high);
    __m512i sum = _mm512_setzero_si512();
    for (int j = 0; j < 8; ++j) {
        // The zero-masking forms with every lane kept: the plain ones read an undefined value, which
        // GCC reports as uninitialised.
        const __m512i spread = _mm512_maskz_permutexvar_epi64(0xFF, _mm512_set1_epi64(j), s);
        sum = _mm512_xor_si512(sum, _mm512_gf2p8affine_epi64_epi8(spread, c.affine[j], 0));
    }
    return _mm512_maskz_permutexvar_epi8(~__mmask64{0}, c.transposition, sum);
}

// The same g_N as compress, its values held in registers rather than in a workspace.
STREEBOG_VECTOR_TARGET void compressVector(uint64_t* h, const uint64_t* n, const uint8_t* m)
{
    VectorConstants c;
    for (unsigned q = 0; q < 4; ++q) {
        c.pi[q] = _mm512_loadu_si512(kPi + 64 * q);
    }
    for (unsigned j = 0; j < 8; ++j) {
        c.affine[j] = _mm512_loadu_si512(kAffine.m[j]);
    }
    c.transposition = _mm512_loadu_si512(kTransposition.from);

    const __m512i start = _mm512_loadu_si512(h);
    const __m512i message = _mm512_loadu_si512(m);
    __m512i key = lpsVector(_mm512_xor_si512(start, _mm512_loadu_si512(n)), c);
    __m512i state = _mm512_xor_si512(message, key);
    for (const auto& constant : kRoundConstants) {
        state = lpsVector(state, c);
        key = lpsVector(_mm512_xor_si512(key, _mm512_loadu_si512(constant)), c);
        state = _mm512_xor_si512(state, key);
    }
    _mm512_storeu_si512(h, _mm512_xor_si512(start, _mm512_xor_si512(state, message)));
}

bool vectorSupported()
{
    return vectorUnitsPresent();
}

#else

bool vectorSupported()
{
    return false;
}

#endif

// One g_N after another, each over its own N and block.
class Compression {
public:
    explicit Compression(const State& s) : implementation_(s.implementation), rounds_(s.rounds) {}
    ~Compression() { wipe(workspace_); }
    Compression(const Compression&) = delete;
    Compression& operator=(const Compression&) = delete;

    void operator()(uint64_t* h, const uint64_t* n, const uint8_t* m)
    {
#ifdef STREEBOG_VECTOR
        if (implementation_ == Implementation::vector) {
            compressVector(h, n, m);
            return;
        }
#endif
#ifdef STREEBOG_ASSEMBLY_ROUNDS
        if (rounds_ == TableRounds::assembly) {
            compressInAssembly(workspace_, h, n, m);
            return;
        }
#endif
        compress(workspace_, h, n, m);
    }

private:
    Implementation implementation_;
    TableRounds rounds_;
    Workspace workspace_;
};

// Full blocks read straight from the caller's buffer: h = g_N(h, m), N = N + 512, Σ = Σ + m for each.
void hashBlocks(State& s, const uint8_t* blocks, size_t count)
{
    Compression compression(s);
    for (; count > 0; --count, blocks += 64) {
        compression(s.h, s.n, blocks);
        addBits(s.n, 512);
        add512(s.sigma, blocks);
    }
}

const uint8_t* bytes(const uint64_t* words)
{
    return reinterpret_cast<const uint8_t*>(words);
}

std::atomic<Implementation> chosen{fastest()};
std::atomic<TableRounds> chosenRounds{fastestRounds()};

}  // namespace

bool available(Implementation implementation)
{
    return runsOn(implementation, vectorSupported());
}

Implementation fastest()
{
    return vectorSupported() ? Implementation::vector : Implementation::portable;
}

bool choose(Implementation implementation)
{
    return choose(implementation, vectorSupported());
}

bool choose(Implementation implementation, bool vectorUnits)
{
    if (!runsOn(implementation, vectorUnits)) {
        return false;
    }
    chosen = implementation;
    return true;
}

bool roundsAvailable(TableRounds rounds)
{
    return rounds == TableRounds::cxx || (rounds == TableRounds::assembly && assemblyRoundsSupported());
}

// The assembly rounds were measured faster than the C++ ones on an AMD processor, but slower on an
// AMD EPYC with the vector units (whose own path is the vector one) and on an Intel Xeon. So they
// run where a processor of AMD's design (AMD's or Hygon's) lacks the vector units, the C++ rounds
// everywhere else.
TableRounds fasterRoundsOn(std::string_view vendor, bool vectorUnits)
{
    const bool amdDesign = vendor == "AuthenticAMD" || vendor == "HygonGenuine";
    return amdDesign && !vectorUnits ? TableRounds::assembly : TableRounds::cxx;
}

TableRounds fastestRounds()
{
    static const TableRounds rounds = assemblyRoundsSupported()
                                          ? fasterRoundsOn(processorVendor(), vectorUnitsPresent())
                                          : TableRounds::cxx;
    return rounds;
}

bool chooseRounds(TableRounds rounds)
{
    if (!roundsAvailable(rounds)) {
        return false;
    }
    chosenRounds = rounds;
    return true;
}

void start(State& s, bool is512)
{
    std::memset(&s, 0, sizeof(s));
    s.is512 = is512;
    s.implementation = chosen;
    s.rounds = chosenRounds;
    if (!is512) {
        std::memset(s.h, 0x01, sizeof(s.h));
    }
}

void absorb(State& s, const uint8_t* data, size_t len)
{
    if (s.buffered) {
        size_t take = 64 - s.buffered < len ? 64 - s.buffered : len;
        std::memcpy(s.buffer + s.buffered, data, take);
        s.buffered += take;
        data += take;
        len -= take;
        if (s.buffered < 64) {
            return;
        }
        hashBlocks(s, s.buffer, 1);
        s.buffered = 0;
    }
    if (const size_t blocks = len / 64) {
        hashBlocks(s, data, blocks);
        data += 64 * blocks;
        len -= 64 * blocks;
    }
    std::memcpy(s.buffer, data, len);
    s.buffered = len;
}

void finish(State& s, uint8_t* out)
{
    std::memset(s.buffer + s.buffered, 0, 64 - s.buffered);
    s.buffer[s.buffered] = 0x01;
    {
        Compression compression(s);
        compression(s.h, s.n, s.buffer);
        addBits(s.n, 8 * s.buffered);
        add512(s.sigma, s.buffer);
        const uint64_t zero[8] = {};
        compression(s.h, zero, bytes(s.n));
        compression(s.h, zero, bytes(s.sigma));
    }
    if (s.is512) {
        std::memcpy(out, s.h, 64);
    } else {
        std::memcpy(out, s.h + 4, 32);
    }
    wipe(s);
}

}  // namespace gost::streebog
