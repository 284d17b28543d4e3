/*
 * Holds the table of supported curves and does the arithmetic on scalars, that is, modulo the
 * order q of a curve's base point. Callers look a curve up by id with findCurve and pass the entry
 * to the scalar functions, which read its limb count, q and the Barrett factor for q. Each scalar
 * function picks a template instance of 4 or 8 limbs, so the inner code works on lengths fixed at
 * compile time. Tables kept per curve elsewhere can be addressed through curveIndex, which depends
 * on the order of the entries.
 */
#include "ec_curve.h"

#include "ec_field.h"

namespace gost::ec {

namespace {

// For p slightly below a power of two, as in 2^256 - 617 or 2^512 - 569. Modulo such a p, 2^256
// can be replaced by 617, so the high half of a product folds into the low half with a small
// multiplication. The last number of an entry is this distance.
constexpr auto PM = Reduction::pseudoMersenne;
// For p slightly above half the range, as in 2^255 + 3225 or 2^511 + 111. Here 2p = 2^256 + 6450,
// so 2^256 is congruent to -6450 and the fold subtracts instead of adding.
constexpr auto HP = Reduction::halfPlus;
// For a p without such a shape; set 45 uses it and gives its distance as 0.
constexpr auto BARRETT = Reduction::barrett;
// Valid only where a = p - 3, as in set 43, whose p ends in fd97 and a in fd94. The tangent's 3x^2
// + a then factors into 3(x - 1)(x + 1), so tagging a curve with another a this way would give
// wrong doublings.
constexpr auto A3 = Doubling::aMinus3;
// Makes no assumption about a; sets 42 and 76 need it because their a is an arbitrary full-size
// value.
constexpr auto GENERAL = Doubling::general;

// Parameter sets of RFC 4357 (CryptoPro) and RFC 7836 (TC26); the twisted Edwards sets 42 and 76
// in their Weierstrass form as RFC 7836 gives it.
constexpr Curve kCurves[] = {
    makeCurve({42, "fffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffd97",
                "c2173f1513981673af4892c23035a27ce25e2013bf95aa33b22c656f277e7335",
                "295f9bae7428ed9ccc20e7c359a9d41a22fccd9108e17bf7ba9337a6f8ae9513",
                "400000000000000000000000000000000fd8cddfc87b6635c115af556c360c67",
                "91e38443a5e82c0d880923425712b2bb658b9196932e02c78b2582fe742daa28",
                "32879423ab1a0375895786c4bb46e9565fde0b5344766740af268adb32322e5c", 32, 255, 4, 617,
                PM, GENERAL}),
    makeCurve({43, "fffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffd97",
                "fffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffd94", "a6",
                "ffffffffffffffffffffffffffffffff6c611070995ad10045841b09b761b893", "1",
                "8d91e471e0989cda27df505a453f2b7635294f2ddf23e3b122acc99c9e9f1e14", 32, 256, 1, 617,
                PM, A3}),
    makeCurve({44, "8000000000000000000000000000000000000000000000000000000000000c99",
                "8000000000000000000000000000000000000000000000000000000000000c96",
                "3e1af419a269a5f866a7d3c25c3df80ae979259373ff2b182f49d4ce7e1bbc8b",
                "800000000000000000000000000000015f700cfff1a624e5e497161bcc8a198f", "1",
                "3fa8124359f96680b83d1c3eb2c070e5c545c9858d03ecfb744bf8d717717efc", 32, 256, 1, 3225,
                HP, A3}),
    makeCurve({45, "9b9f605f5a858107ab1ec85e6b41c8aacf846e86789051d37998f7b9022d759b",
                "9b95db76956e9cc13f1bfe7b612889d3b2a46af3190e9719fd96216da809dca8", "805a",
                "9b9f605f5a858107ab1ec85e6b41c8aa582ca3511eddfb74f02f3a6598980bb9", "0",
                "41ece55743711a8c3cbf3783cd08c0ee4d4dc440d4641a8f366e550dfdb3bb67", 32, 256, 1, 0,
                BARRETT, A3}),
    makeCurve({74,
                "ffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffff"
                "fffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffdc7",
                "ffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffff"
                "fffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffdc4",
                "e8c2505dedfc86ddc1bd0b2b6667f1da34b82574761cb0e879bd081cfd0b6265"
                "ee3cb090f30d27614cb4574010da90dd862ef9d4ebee4761503190785a71c760",
                "ffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffff"
                "27e69532f48d89116ff22b8d4e0560609b4b38abfad2b85dcacdb1411f10b275",
                "3",
                "7503cfe87a836ae3a61b8816e25450e6ce5e1c93acf1abc1778064fdcbefa921"
                "df1626be4fd036e93d75e6a50e3a41e98028fe5fc235f5b889a589cb5215f2a4",
                64, 512, 1, 569, PM, A3}),
    makeCurve({75,
                "8000000000000000000000000000000000000000000000000000000000000000"
                "000000000000000000000000000000000000000000000000000000000000006f",
                "8000000000000000000000000000000000000000000000000000000000000000"
                "000000000000000000000000000000000000000000000000000000000000006c",
                "687d1b459dc841457e3e06cf6f5e2517b97c7d614af138bcbf85dc806c4b289f"
                "3e965d2db1416d217f8b276fad1ab69c50f78bee1fa3106efb8ccbc7c5140116",
                "8000000000000000000000000000000000000000000000000000000000000001"
                "49a1ec142565a545acfdb77bd9d40cfa8b996712101bea0ec6346c54374f25bd",
                "2",
                "1a8f7eda389b094c2c071e3647a8940f3c123b697578c213be6dd9e6c8ec7335"
                "dcb228fd1edf4a39152cbcaaf8c0398828041055f94ceeec7e21340780fe41bd",
                64, 512, 1, 111, HP, A3}),
    makeCurve({76,
                "ffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffff"
                "fffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffdc7",
                "dc9203e514a721875485a529d2c722fb187bc8980eb866644de41c68e1430645"
                "46e861c0e2c9edd92ade71f46fcf50ff2ad97f951fda9f2a2eb6546f39689bd3",
                "b4c4ee28cebc6c2c8ac12952cf37f16ac7efb6a9f69f4b57ffda2e4f0de5ade0"
                "38cbc2fff719d2c18de0284b8bfef3b52b8cc7a5f5bf0a3c8d2319a5312557e1",
                "3fffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffff"
                "c98cdba46506ab004c33a9ff5147502cc8eda9e7a769a12694623cef47f023ed",
                "e2e31edfc23de7bdebe241ce593ef5de2295b7a9cbaef021d385f7074cea043a"
                "a27272a7ae602bf2a7b9033db9ed3610c6fb85487eae97aac5bc7928c1950148",
                "f5ce40d95b5eb899abbccff5911cb8577939804d6527378b8c108c3d2090ff9b"
                "e18e2d33e3021ed2ef32d85822423b6304f726aa854bae07d0396e9a9addc40f",
                64, 510, 4, 569, PM, GENERAL}),
};

} // namespace

// Returns a pointer into the static table, so the result is never freed and stays valid; an
// unknown id gives null.
const Curve* findCurve(unsigned id)
{
    for (const auto& c : kCurves) {
        if (c.id == id)
            return &c;
    }
    return nullptr;
}

// Counts the entries of the same limb count that stand before this curve, so each size is numbered
// from 0: sets 42 to 45 give 0 to 3, and 74 to 76 give 0 to 2. The index is unique only together
// with the size, and moving or inserting an entry shifts those after it.
std::size_t curveIndex(const Curve& c)
{
    std::size_t index = 0;
    for (const auto& other : kCurves) {
        if (other.id == c.id)
            break;
        index += other.limbs == c.limbs;
    }
    return index;
}

namespace {

template <std::size_t N> void scalarReduceOf(const Curve& c, limb_t* r, const limb_t* t, std::size_t tn)
{
    // Zero-extends t to the 2N limbs the reduction takes, so tn may be at most 2N. As t is copied
    // before r is written, the two may overlap.
    limb_t wide[2 * N] = {};
    mp::copy(wide, t, tn);
    barrettReduce<N>(r, wide, c.q, c.qFactor);
    wipe(wide, sizeof wide);
}

template <std::size_t N> void scalarMulOf(const Curve& c, limb_t* r, const limb_t* a, const limb_t* b)
{
    // Two N-limb factors fill at most 2N limbs. The product has its own buffer, so r may be the
    // same as a or b; it is wiped because scalars can be secret.
    limb_t product[2 * N];
    mp::fixed::mulWide<N>(product, a, b);
    barrettReduce<N>(r, product, c.q, c.qFactor);
    wipe(product, sizeof product);
}

} // namespace

void scalarReduce(const Curve& c, limb_t* r, const limb_t* t, std::size_t tn)
{
    // Any limb count other than 4 is handled as 8, so a curve of a third size would need a branch
    // here and in the two functions below.
    if (c.limbs == 4)
        scalarReduceOf<4>(c, r, t, tn);
    else
        scalarReduceOf<8>(c, r, t, tn);
}

void scalarMul(const Curve& c, limb_t* r, const limb_t* a, const limb_t* b)
{
    if (c.limbs == 4)
        scalarMulOf<4>(c, r, a, b);
    else
        scalarMulOf<8>(c, r, a, b);
}

// Adds modulo q without a double-width product or the Barrett step; a and b are passed on as they
// are, with no reduction beforehand.
void scalarAdd(const Curve& c, limb_t* r, const limb_t* a, const limb_t* b)
{
    if (c.limbs == 4)
        mp::fixed::modAdd<4>(r, a, b, c.q);
    else
        mp::fixed::modAdd<8>(r, a, b, c.q);
}

} // namespace gost::ec
