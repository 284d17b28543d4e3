#pragma once

// Constant tables shared by the suite's sources. Each including unit builds its own copy
// (namespace-scope constants have internal linkage); they are only read.

#include <p11-kit/pkcs11.h>

#include <cstdint>
#include <map>
#include <string>
#include <vector>

struct ManufacturerBrand {
    CK_VERSION version;  // the PKCS#11 version the module of this maker reports
    std::string brand;   // the name its tokens carry
};

// Keyed by the manufacturer id exactly as a module reports it: no trimming, case counts.
const std::map<std::string, ManufacturerBrand> brandManufacturers{
    {"Ostra Co.", {{2, 14}, "Kestova"}},
    {"Aladdin R.D.", {{2, 8}, "JaCarta"}},
};

// The fixed initialisation vector of the strong-password cipher.
const std::vector<std::uint32_t> strongPasswordIv{0x5A1C93E7};
