// OpenSSL BIGNUM and EC_POINT over the crypt library's curve records: the independent
// reference of the differential tests.
#pragma once

#include "ec_curve.h"

#include <openssl/bn.h>
#include <openssl/ec.h>

#include <memory>
#include <vector>

namespace gost::test {

struct BnFree {
    void operator()(BIGNUM* bn) const { BN_free(bn); }
};
struct PointFree {
    void operator()(EC_POINT* point) const { EC_POINT_free(point); }
};
using Bn = std::unique_ptr<BIGNUM, BnFree>;
using Point = std::unique_ptr<EC_POINT, PointFree>;

Bn toBn(const mp::limb_t* a, std::size_t limbs);
void fromBn(mp::limb_t* r, std::size_t limbs, const BIGNUM* bn);
Bn bnFromHex(const char* hex);
// Numbers as the crypt library's byte strings: little-endian, `size` bytes (the number must fit).
Bn bnFromLe(const std::vector<unsigned char>& bytes);
std::vector<unsigned char> leFromBn(const BIGNUM* bn, std::size_t size);

// One curve as an OpenSSL group with the record's generator, order and cofactor.
class OpensslCurve {
public:
    explicit OpensslCurve(const ec::Curve& curve);
    ~OpensslCurve();
    OpensslCurve(const OpensslCurve&) = delete;
    OpensslCurve& operator=(const OpensslCurve&) = delete;

    Point point(const mp::limb_t* x, const mp::limb_t* y) const;
    Point newPoint() const;
    // k G as x || y, each little-endian of the curve's size.
    std::vector<unsigned char> baseMul(const BIGNUM* k) const;
    // false for the point at infinity.
    bool affine(const EC_POINT* point, mp::limb_t* x, mp::limb_t* y) const;
    EC_GROUP* group() const { return group_; }
    BN_CTX* ctx() const { return ctx_; }

private:
    const ec::Curve& curve_;
    BN_CTX* ctx_;
    EC_GROUP* group_;
};

} // namespace gost::test
