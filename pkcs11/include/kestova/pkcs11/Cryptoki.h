#pragma once

// The standard PKCS#11 types (CK_ULONG, CK_ATTRIBUTE, CK_FUNCTION_LIST, ...) and CKA_/CKF_
// constants. Return-code values are NOT taken from here: see ReturnCodes.h.
#include <p11-kit/pkcs11.h>
