#include "Translation.h"

#include <gtest/gtest.h>

namespace {

TEST(Translation, IdWithoutCatalogueEntryComesBackAsItself)
{
    EXPECT_EQ(translateToQString("Strong password regeneration failed"), "Strong password regeneration failed");
    EXPECT_EQ(gettextToQString("Linux-PAM", "No such text in the PAM catalogue"), "No such text in the PAM catalogue");
}

}  // namespace
