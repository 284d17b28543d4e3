// Point arithmetic in Jacobian coordinates on the kCurves of ec_curve.h.
// Affine coordinates are numbers of the curve's limb count; internal to the crypt library.
#pragma once

#include "ec_curve.h"

namespace gost::ec {

// r = a + b, including the cases of infinity, a = b and a = -b. r may alias a or b.
void pointAdd(const Curve& c, JPoint& r, const JPoint& a, const JPoint& b);
// r = a - b.
void pointSub(const Curve& c, JPoint& r, const JPoint& a, const JPoint& b);

void setInfinity(const Curve& c, JPoint& r);
bool isInfinity(const Curve& c, const JPoint& a);
// Loads the affine point (x, y) with Z = 1.
void fromAffine(const Curve& c, JPoint& r, const limb_t* x, const limb_t* y);
// false for infinity.
bool toAffine(const Curve& c, limb_t* x, limb_t* y, const JPoint& a);

// (x, y) = k * P for k below 2^q_bits (Montgomery ladder); false when the result is infinity.
bool mulPoint(const Curve& c, limb_t* x, limb_t* y, const limb_t* k, const limb_t* px, const limb_t* py);
// (x, y) = k * G; false for infinity or a result off the curve.
bool mulBase(const Curve& c, limb_t* x, limb_t* y, const limb_t* k);
// (x, y) = u * G + v * Q; false for infinity.
bool mulDouble(const Curve& c, limb_t* x, limb_t* y, const limb_t* u, const limb_t* v, const limb_t* qx,
                      const limb_t* qy);

// x and y below p and y^2 = x^3 + a x + b (mod p), with the same operations for every point.
bool onCurve(const Curve& c, const limb_t* x, const limb_t* y);
// On the curve and in the group of G (q P is infinity): a point of small order, or with a part of
// small order, would let the answers of the key agreement tell bits of the private key.
bool validPoint(const Curve& c, const limb_t* x, const limb_t* y);
// A valid point and neither G nor -G.
bool validPublicPoint(const Curve& c, const limb_t* x, const limb_t* y);

} // namespace gost::ec
