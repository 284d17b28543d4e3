/*
 * Computes on numbers held as limb arrays whose length the caller passes at run time. Addition and
 * subtraction walk from limb 0 upward, passing a carry or borrow along and returning the last one,
 * which the modular routines use to decide on a correction by m. Products go to the fixed-width
 * templates. Inversion builds on the rest, running a binary Euclidean loop on local copies. No
 * state is kept between calls.
 */
#include "mp.h"

#include "memory.h"
#include "mp_fixed.h"

#include <cstring>

namespace gost::mp {

namespace {

using wide_t = unsigned __int128;

unsigned leadingZeros(limb_t x)
{
    // __builtin_clzll is undefined for 0, so that case is answered separately.
    return x == 0 ? 64 : static_cast<unsigned>(__builtin_clzll(x));
}

} // namespace

limb_t add(limb_t* r, const limb_t* a, const limb_t* b, std::size_t n)
{
    limb_t carry = 0;
    for (std::size_t i = 0; i < n; ++i) {
        const wide_t s = static_cast<wide_t>(a[i]) + b[i] + carry;
        r[i] = static_cast<limb_t>(s);
        carry = static_cast<limb_t>(s >> 64);
    }
    return carry;
}

limb_t sub(limb_t* r, const limb_t* a, const limb_t* b, std::size_t n)
{
    limb_t borrow = 0;
    for (std::size_t i = 0; i < n; ++i) {
        const wide_t d = static_cast<wide_t>(a[i]) - b[i] - borrow;
        r[i] = static_cast<limb_t>(d);
        // A negative difference wraps in 128 bits and fills the upper half with ones, so one bit
        // of it is the borrow: 0 - 1 stores 2^64 - 1 and borrows 1.
        borrow = static_cast<limb_t>(d >> 64) & 1;
    }
    return borrow;
}

limb_t addLimb(limb_t* r, const limb_t* a, limb_t b, std::size_t n)
{
    // The first carry is b itself, of any size; after limb 0 it is only 0 or 1.
    limb_t carry = b;
    for (std::size_t i = 0; i < n; ++i) {
        const limb_t s = a[i] + carry;
        carry = s < carry ? 1 : 0;
        r[i] = s;
    }
    return carry;
}

limb_t subLimb(limb_t* r, const limb_t* a, limb_t b, std::size_t n)
{
    limb_t borrow = b;
    for (std::size_t i = 0; i < n; ++i) {
        const limb_t d = a[i] - borrow;
        // Tested on a[i] before r[i] is written, since r may be a.
        borrow = a[i] < borrow ? 1 : 0;
        r[i] = d;
    }
    return borrow;
}

bool isZero(const limb_t* a, std::size_t n)
{
    limb_t acc = 0;
    for (std::size_t i = 0; i < n; ++i)
        acc |= a[i];
    return acc == 0;
}

bool isOne(const limb_t* a, std::size_t n)
{
    limb_t acc = a[0] ^ 1;
    for (std::size_t i = 1; i < n; ++i)
        acc |= a[i];
    return acc == 0;
}

bool equal(const limb_t* a, const limb_t* b, std::size_t n)
{
    limb_t acc = 0;
    for (std::size_t i = 0; i < n; ++i)
        acc |= a[i] ^ b[i];
    return acc == 0;
}

int compare(const limb_t* a, const limb_t* b, std::size_t n)
{
    for (std::size_t i = n; i-- > 0;) {
        if (a[i] != b[i])
            return a[i] < b[i] ? -1 : 1;
    }
    return 0;
}

void shiftRight1(limb_t* r, const limb_t* a, std::size_t n, limb_t bit_in)
{
    // Going upward reads a[i + 1] before it is overwritten, so r may be a.
    for (std::size_t i = 0; i + 1 < n; ++i)
        r[i] = (a[i] >> 1) | (a[i + 1] << 63);
    r[n - 1] = (a[n - 1] >> 1) | (bit_in << 63);
}

std::size_t bitLength(const limb_t* a, std::size_t n)
{
    for (std::size_t i = n; i-- > 0;) {
        if (a[i] != 0)
            return 64 * i + 64 - leadingZeros(a[i]);
    }
    return 0;
}

void copy(limb_t* r, const limb_t* a, std::size_t n)
{
    std::memmove(r, a, n * sizeof(limb_t));
}

void setZero(limb_t* r, std::size_t n)
{
    std::memset(r, 0, n * sizeof(limb_t));
}

void setLimb(limb_t* r, std::size_t n, limb_t value)
{
    setZero(r, n);
    r[0] = value;
}

void mul(limb_t* r, const limb_t* a, const limb_t* b, std::size_t n)
{
    // Any n other than 4 is handled as 8 limbs.
    if (n == 4)
        fixed::mulWide<4>(r, a, b);
    else
        fixed::mulWide<8>(r, a, b);
}

void sqr(limb_t* r, const limb_t* a, std::size_t n)
{
    if (n == 4)
        fixed::sqrWide<4>(r, a);
    else
        fixed::sqrWide<8>(r, a);
}

void modAdd(limb_t* r, const limb_t* a, const limb_t* b, const limb_t* m, std::size_t n)
{
    const limb_t carry = add(r, a, b, n);
    // With a and b below m the sum is below 2m, so one subtraction is enough. After a carry the
    // subtraction's borrow cancels it, so both can be dropped.
    if (carry || compare(r, m, n) >= 0)
        sub(r, r, m, n);
}

void modSub(limb_t* r, const limb_t* a, const limb_t* b, const limb_t* m, std::size_t n)
{
    if (sub(r, a, b, n))
        add(r, r, m, n);
}

namespace {

// x = x / 2 mod m for odd m and x below m.
void halveMod(limb_t* x, const limb_t* m, std::size_t n)
{
    limb_t carry = 0;
    // Adding the odd m makes an odd x even without changing its residue: for m = 7, x = 3 becomes
    // 10, then 5. The carry of that sum returns as the top bit.
    if (x[0] & 1)
        carry = add(x, x, m, n);
    shiftRight1(x, x, n, carry);
}

// Removes factors of two from u, halving x along with it.
void stripTwos(limb_t* u, limb_t* x, const limb_t* m, std::size_t n)
{
    // u must not be zero, or this loop would never end.
    while ((u[0] & 1) == 0) {
        shiftRight1(u, u, n, 0);
        halveMod(x, m, n);
    }
}

} // namespace

bool modInverse(limb_t* r, const limb_t* a, const limb_t* m, std::size_t n)
{
    if (isZero(a, n))
        return false;
    limb_t u[maxLimbs], v[maxLimbs], x1[maxLimbs], x2[maxLimbs];
    copy(u, a, n);
    copy(v, m, n);
    setLimb(x1, n, 1);
    setZero(x2, n);
    // Invariants: x1 * a = u and x2 * a = v (mod m).
    bool invertible = true;
    // For a = 3, m = 7: v goes 7, 4, 1 while x2 goes 0, 6, 5, and 3 * 5 = 15 = 1 mod 7.
    while (!isOne(u, n) && !isOne(v, n)) {
        stripTwos(u, x1, m, n);
        stripTwos(v, x2, m, n);
        if (compare(u, v, n) >= 0) {
            sub(u, u, v, n);
            modSub(x1, x1, x2, m, n);
        } else {
            sub(v, v, u, n);
            modSub(x2, x2, x1, m, n);
        }
        // A zero here means u and v were equal and above 1, a common factor of a and m. Leaving
        // now also keeps zero out of stripTwos; r stays unwritten.
        if (isZero(u, n) || isZero(v, n)) {
            invertible = false;
            break;
        }
    }
    if (invertible)
        copy(r, isOne(u, n) ? x1 : x2, n);
    wipe(u, sizeof u);
    wipe(v, sizeof v);
    wipe(x1, sizeof x1);
    wipe(x2, sizeof x2);
    return invertible;
}

void fromBytes(limb_t* r, std::size_t n, const std::uint8_t* bytes, std::size_t len)
{
    // Bytes are ORed in below, so the limbs must start at zero.
    setZero(r, n);
    const std::size_t count = len < 8 * n ? len : 8 * n;
    for (std::size_t i = 0; i < count; ++i)
        r[i / 8] |= static_cast<limb_t>(bytes[i]) << (8 * (i % 8));
}

void toBytes(std::uint8_t* bytes, std::size_t len, const limb_t* a)
{
    // The array a must hold at least len bytes, as no limb count is passed.
    for (std::size_t i = 0; i < len; ++i)
        bytes[i] = static_cast<std::uint8_t>(a[i / 8] >> (8 * (i % 8)));
}

} // namespace gost::mp
