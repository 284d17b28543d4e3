/*
 * Compares the manufacturer table and the strong-password initialization vector with literal
 * values, so a changed entry fails here.
 */
#include "corvane/Constants.h"

#include <gtest/gtest.h>

TEST(SharedConstants, brandManufacturersMatchExactly)
{
    ASSERT_EQ(brandManufacturers.size(), 2u);
    const auto& kestova = brandManufacturers.at("Ostra Co.");
    EXPECT_EQ(kestova.version.major, 2);
    EXPECT_EQ(kestova.version.minor, 14);
    EXPECT_EQ(kestova.brand, "Kestova");
    const auto& jacarta = brandManufacturers.at("Aladdin R.D.");
    EXPECT_EQ(jacarta.version.major, 2);
    EXPECT_EQ(jacarta.version.minor, 8);
    EXPECT_EQ(jacarta.brand, "JaCarta");
    // Keys match exactly: a missing dot, a leading or trailing space or another letter case finds
    // nothing.
    for (const char* near : {"Ostra Co", "Ostra Co. ", "ostra co.", " Aladdin R.D."})
        EXPECT_EQ(brandManufacturers.count(near), 0u) << near;
}

TEST(SharedConstants, strongPasswordIvIsOneWord)
{
    ASSERT_EQ(strongPasswordIv.size(), 1u);
    EXPECT_EQ(strongPasswordIv[0], 0x5A1C93E7u);
}
