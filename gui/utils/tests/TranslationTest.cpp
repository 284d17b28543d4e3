/*
 * Checks that a message id without a catalogue entry comes back unchanged, and that a Russian
 * catalogue built for the test supplies the display text.
 */
#include "Translation.h"

#include "TestCatalogue.h"
#include "testsupport/TempDir.h"
#include "utils/Translations.h"

#include <gtest/gtest.h>

namespace {

TEST(Translation, IdWithoutCatalogueEntryComesBackAsItself)
{
    EXPECT_EQ(translateToQString("Strong password regeneration failed"), "Strong password regeneration failed");
    EXPECT_EQ(gettextToQString("Linux-PAM", "No such text in the PAM catalogue"), "No such text in the PAM catalogue");
}

TEST(Translation, CatalogueOfTheGlobalLocaleTranslatesToDisplayText)
{
    TestSupport::TempDir dir;
    if (!makeRussianCatalogue(dir.path(), {{"Change user", "Сменить пользователя"}}))
        GTEST_SKIP() << "msgfmt is not installed";
    // The catalogue must already be built here, as the lookups below read it from the temp
    // directory.
    initTranslations("ru_RU.UTF-8", dir.path());
    EXPECT_EQ(translateToQString("Change user"), QString::fromUtf8("Сменить пользователя"));
    EXPECT_EQ(translateToQString("Not in the catalogue"), "Not in the catalogue");
}

}  // namespace
