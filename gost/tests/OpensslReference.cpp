/*
 * Carries numbers between the library's limb arrays and OpenSSL's BIGNUM through little-endian
 * byte strings, and rebuilds a curve record as an EC_GROUP that computes reference results. The
 * OpensslCurve methods convert their inputs and outputs with the same helpers, using the curve's
 * limb count or byte size. A number too large for its target throws instead of being cut.
 * OpensslCurve keeps a reference to the record, which must outlive it, and a single BN_CTX for its
 * calls, so one object must not serve two threads at once.
 */
#include "OpensslReference.h"

#include <stdexcept>

namespace gost::test {

Bn toBn(const mp::limb_t* a, std::size_t limbs)
{
    std::vector<unsigned char> bytes(limbs * 8);
    mp::toBytes(bytes.data(), bytes.size(), a);
    return Bn(BN_lebin2bn(bytes.data(), static_cast<int>(bytes.size()), nullptr));
}

void fromBn(mp::limb_t* r, std::size_t limbs, const BIGNUM* bn)
{
    std::vector<unsigned char> bytes(limbs * 8);
    // Smaller numbers are padded with zeros to the full size; a number that does not fit returns
    // -1.
    if (BN_bn2lebinpad(bn, bytes.data(), static_cast<int>(bytes.size())) < 0)
        throw std::runtime_error("number too large for its limbs");
    mp::fromBytes(r, limbs, bytes.data(), bytes.size());
}

Bn bnFromHex(const char* hex)
{
    // BN_hex2bn allocates the number when the pointer is null, and the returned Bn then owns it.
    BIGNUM* bn = nullptr;
    BN_hex2bn(&bn, hex);
    return Bn(bn);
}

Bn bnFromLe(const std::vector<unsigned char>& bytes)
{
    return Bn(BN_lebin2bn(bytes.data(), static_cast<int>(bytes.size()), nullptr));
}

std::vector<unsigned char> leFromBn(const BIGNUM* bn, std::size_t size)
{
    std::vector<unsigned char> out(size);
    if (BN_bn2lebinpad(bn, out.data(), static_cast<int>(size)) < 0)
        throw std::runtime_error("number too large for its bytes");
    return out;
}

OpensslCurve::OpensslCurve(const ec::Curve& curve) : curve_(curve), ctx_(BN_CTX_new())
{
    const std::size_t n = curve.limbs;
    group_ = EC_GROUP_new_curve_GFp(toBn(curve.p, n).get(), toBn(curve.a, n).get(), toBn(curve.b, n).get(), ctx_);
    if (!group_)
        throw std::runtime_error("OpenSSL refuses the curve");
    // Needs group_, so it comes after the group is made. OpenSSL refuses coordinates that are not
    // on the curve, and point then returns null.
    Point g = point(curve.gx, curve.gy);
    Bn cofactor(BN_new());
    BN_set_word(cofactor.get(), curve.cofactor);
    if (!g || !EC_GROUP_set_generator(group_, g.get(), toBn(curve.q, n).get(), cofactor.get()))
        throw std::runtime_error("OpenSSL refuses the generator");
}

OpensslCurve::~OpensslCurve()
{
    EC_GROUP_free(group_);
    BN_CTX_free(ctx_);
}

Point OpensslCurve::point(const mp::limb_t* x, const mp::limb_t* y) const
{
    Point r = newPoint();
    if (!EC_POINT_set_affine_coordinates(group_, r.get(), toBn(x, curve_.limbs).get(), toBn(y, curve_.limbs).get(),
                                         ctx_))
        return nullptr;
    return r;
}

Point OpensslCurve::newPoint() const
{
    return Point(EC_POINT_new(group_));
}

bool OpensslCurve::affine(const EC_POINT* point, mp::limb_t* x, mp::limb_t* y) const
{
    // The point at infinity has no affine coordinates, so x and y are left untouched.
    if (EC_POINT_is_at_infinity(group_, point))
        return false;
    Bn bx(BN_new()), by(BN_new());
    if (!EC_POINT_get_affine_coordinates(group_, point, bx.get(), by.get(), ctx_))
        throw std::runtime_error("OpenSSL cannot convert a point");
    fromBn(x, curve_.limbs, bx.get());
    fromBn(y, curve_.limbs, by.get());
    return true;
}

std::vector<unsigned char> OpensslCurve::baseMul(const BIGNUM* k) const
{
    Point r = newPoint();
    Bn x(BN_new()), y(BN_new());
    // With no second point, the call computes k times the generator. A multiple of the order gives
    // infinity, which has no coordinates, so it throws.
    if (!EC_POINT_mul(group_, r.get(), k, nullptr, nullptr, ctx_) ||
        !EC_POINT_get_affine_coordinates(group_, r.get(), x.get(), y.get(), ctx_))
        throw std::runtime_error("OpenSSL cannot multiply the base point");
    std::vector<unsigned char> out = leFromBn(x.get(), curve_.bytes);
    const std::vector<unsigned char> ys = leFromBn(y.get(), curve_.bytes);
    out.insert(out.end(), ys.begin(), ys.end());
    return out;
}

} // namespace gost::test
