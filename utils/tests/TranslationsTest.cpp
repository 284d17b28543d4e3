#include "utils/Translations.h"

#include <boost/locale.hpp>
#include <gtest/gtest.h>

#include <cstdlib>
#include <locale>

#include "ChildRun.h"

namespace {

const std::filesystem::path kMessages{CORVANE_TEST_MESSAGES_DIR};

// The translations of a fixed set of ids as one text, to compare whole outcomes.
std::string sampleTranslations()
{
    return translateText("Hello") + "|" + translatePlural("%1% day", "%1% days", 1) + "|" +
           translatePlural("%1% day", "%1% days", 3) + "|" + translatePlural("%1% day", "%1% days", 5);
}

const std::string kRussian = "Привет|%1% день|%1% дня|%1% дней";
const std::string kEnglish = "Hello|%1% day|%1% days|%1% days";

// Runs initTranslations with an empty name under the given locale environment, in a child.
std::string translatedUnderEnvironment(const char* lang, const char* locpath)
{
    return UtilsTest::runInChild([=] {
        for (const char* variable : {"LC_ALL", "LC_MESSAGES", "LC_CTYPE", "LANGUAGE", "LOCPATH"})
            ::unsetenv(variable);
        ::setenv("LANG", lang, 1);
        if (locpath)
            ::setenv("LOCPATH", locpath, 1);
        initTranslations("", kMessages);
        return sampleTranslations();
    });
}

}  // namespace

TEST(Translations, namedLocaleTranslatesWithPluralForms)
{
    initTranslations("ru_RU.UTF-8", kMessages);
    EXPECT_EQ(sampleTranslations(), kRussian);
    EXPECT_EQ(translateText("Not in the catalogue"), "Not in the catalogue");
}

TEST(Translations, environmentLocaleSelectsTheCatalogue)
{
    EXPECT_EQ(translatedUnderEnvironment("ru_RU.UTF-8", CORVANE_TEST_LOCALES_DIR), kRussian);
}

TEST(Translations, uninstalledEnvironmentLocaleFallsBackToUntranslated)
{
    EXPECT_EQ(translatedUnderEnvironment("ru_RU.UTF-8", "/nonexistent-locales"), kEnglish);
    EXPECT_EQ(translatedUnderEnvironment("xx_YY.bogus", nullptr), kEnglish);
}

TEST(Translations, cLocaleLeavesTextsUnchanged)
{
    initTranslations("C", kMessages);
    EXPECT_EQ(sampleTranslations(), kEnglish);
}

TEST(Translations, missingDirectoryIsReportedAndTextsStayEnglish)
{
    testing::internal::CaptureStderr();
    initTranslations("ru_RU.UTF-8", kMessages / "missing");
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "Locale files not found\n");
    EXPECT_TRUE(std::has_facet<boost::locale::info>(std::locale()));
    EXPECT_EQ(sampleTranslations(), kEnglish);
}

TEST(Translations, repeatedCallsKeepTheSameTranslations)
{
    initTranslations("ru_RU.UTF-8", kMessages);
    const std::locale before;
    initTranslations("ru_RU.UTF-8", kMessages);
    EXPECT_EQ(sampleTranslations(), kRussian);
    initTranslations("C", kMessages);
    EXPECT_EQ(boost::locale::translate("Hello").str(before), "Привет") << "an older copy keeps its catalogues";
}

TEST(Translations, withoutInitialisationIdsComeBackUnchanged)
{
    EXPECT_EQ(sampleTranslations(), kEnglish);
}
