// Parameter sets of the GOST R 34.10 curves.
#pragma once

#include <openssl/ec.h>

struct R3410_ec_params {
    int nid;
    const char *a, *b, *p, *q, *x, *y, *cofactor;
};

// Tables ended by a row with NID_undef.
extern const R3410_ec_params R3410_2001_paramset[];
extern const R3410_ec_params R3410_2012_256_paramset[];
extern const R3410_ec_params R3410_2012_512_paramset[];

// The row of a parameter set for a key algorithm NID (811, 979 or 980), or NULL.
const R3410_ec_params *gost_find_curve(int algorithm_nid, int paramset_nid);
// Puts the group of the parameter set on `key`; 1, or 0 with a GOST error recorded.
int fill_gost_ec_params(EC_KEY *key, int paramset_nid);
