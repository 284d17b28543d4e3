// The crypt library's interface as the engine uses it.
#pragma once

#include "gost/cipher.h"
#include "gost/crypt.h"
#include "gost/digest.h"
#include "gost/ec_key.h"
#include "gost/kdf.h"
