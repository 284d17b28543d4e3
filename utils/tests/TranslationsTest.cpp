/*
 * Checks which language initTranslations installs, given a locale name or the environment, by
 * translating a fixed set of ids and comparing the joined result with a Russian or an English
 * text. Cases that depend on environment variables run in a child process, while those with an
 * explicit name change the global locale of the test process itself.
 */
#include "utils/Translations.h"

#include <boost/locale.hpp>
#include <gtest/gtest.h>

#include <cstdlib>
#include <locale>
#include <utility>
#include <vector>

#include "ChildRun.h"

namespace {

const std::filesystem::path kMessages{CORVANE_TEST_MESSAGES_DIR};

// The translations of a fixed set of ids as one text, to compare whole outcomes.
std::string sampleTranslations()
{
    // The counts 1, 3 and 5 select the three Russian plural forms. The %1% placeholder stays in
    // the result because nothing formats it here.
    return translateText("Hello") + "|" + translatePlural("%1% day", "%1% days", 1) + "|" +
           translatePlural("%1% day", "%1% days", 3) + "|" + translatePlural("%1% day", "%1% days", 5);
}

// A catalogue that knew only singular and plural could not give this text: 3 takes "дня" but 5
// takes "дней".
const std::string kRussian = "Привет|%1% день|%1% дня|%1% дней";
const std::string kEnglish = "Hello|%1% day|%1% days|%1% days";

using Variables = std::vector<std::pair<const char*, const char*>>;

// Runs initTranslations with an empty name under exactly the given locale variables, in a child.
std::string translatedUnder(const Variables& variables)
{
    // The child keeps both the changed variables and the new global locale away from the other
    // tests.
    return UtilsTest::runInChild([&] {
        // Clearing comes first, so a variable that a case leaves out is truly unset and the
        // developer's own settings cannot decide the outcome.
        for (const char* variable : {"LC_ALL", "LC_MESSAGES", "LC_CTYPE", "LC_TIME", "LC_NUMERIC", "LANG",
                                     "LANGUAGE", "LOCPATH"})
            ::unsetenv(variable);
        for (const auto& [variable, value] : variables)
            ::setenv(variable, value, 1);
        // The empty name makes the environment decide, so this call must follow the setenv loop.
        initTranslations("", kMessages);
        return sampleTranslations();
    });
}

// The same with the test's own system locales (ru_RU.UTF-8 and en_US.UTF-8).
std::string translatedUnderEnvironment(Variables variables)
{
    // LOCPATH tells the C library where to look for locale data, so the cases need no Russian or
    // English locale installed on the machine.
    variables.emplace_back("LOCPATH", CORVANE_TEST_LOCALES_DIR);
    return translatedUnder(variables);
}

constexpr const char* kRu = "ru_RU.UTF-8";
constexpr const char* kEn = "en_US.UTF-8";

struct EnvironmentCase {
    const char* name;
    Variables variables;
    // A reference, so it must be bound to a string that outlives the case, as kRussian and
    // kEnglish do.
    const std::string& expected;
};

}  // namespace

TEST(Translations, namedLocaleTranslatesWithPluralForms)
{
    initTranslations("ru_RU.UTF-8", kMessages);
    EXPECT_EQ(sampleTranslations(), kRussian);
    // An id without a translation comes back as it is, even while a catalogue is loaded.
    EXPECT_EQ(translateText("Not in the catalogue"), "Not in the catalogue");
}

// The language of messages is LC_ALL's, else LC_MESSAGES', else LANG's, whatever the other
// categories say (a clock in English beside Russian texts is a common desk).
TEST(Translations, environmentChoosesTheMessagesLanguageAsPosixOrdersIt)
{
    const EnvironmentCase cases[] = {
        {"LANG alone", {{"LANG", kRu}}, kRussian},
        {"LANG with another time category", {{"LANG", kRu}, {"LC_TIME", kEn}}, kRussian},
        {"LANG with other time and number categories", {{"LANG", kRu}, {"LC_TIME", kEn}, {"LC_NUMERIC", kEn}},
         kRussian},
        {"LC_MESSAGES over LANG", {{"LANG", kEn}, {"LC_MESSAGES", kRu}}, kRussian},
        {"English LC_MESSAGES over LANG", {{"LANG", kRu}, {"LC_MESSAGES", kEn}, {"LC_TIME", kRu}}, kEnglish},
        {"LC_ALL over both", {{"LC_ALL", kRu}, {"LC_MESSAGES", kEn}, {"LANG", kEn}}, kRussian},
        {"English LC_ALL over both", {{"LC_ALL", kEn}, {"LC_MESSAGES", kRu}, {"LANG", kRu}}, kEnglish},
        {"empty LC_ALL and LC_MESSAGES count as unset", {{"LC_ALL", ""}, {"LC_MESSAGES", ""}, {"LANG", kRu}},
         kRussian},
        // An empty variable taken as the name would give the whole environment's locale, whose
        // language of messages is then LC_CTYPE's or LANG's.
        {"empty LC_ALL passes to LC_MESSAGES", {{"LC_ALL", ""}, {"LC_MESSAGES", kRu}, {"LANG", kEn}}, kRussian},
        {"empty LC_MESSAGES passes to LANG", {{"LC_MESSAGES", ""}, {"LANG", kRu}, {"LC_CTYPE", kEn}}, kRussian},
        {"LC_CTYPE chooses no messages", {{"LANG", kEn}, {"LC_CTYPE", kRu}}, kEnglish},
        {"LANG=C", {{"LANG", "C"}}, kEnglish},
        {"nothing set", {}, kEnglish},
    };
    // Each case gets its own child, so their order does not matter, and a mismatch is reported by
    // name while the rest still run.
    for (const EnvironmentCase& c : cases)
        EXPECT_EQ(translatedUnderEnvironment(c.variables), c.expected) << c.name;
}

TEST(Translations, uninstalledEnvironmentLocaleFallsBackToUntranslated)
{
    EXPECT_EQ(translatedUnder({{"LANG", kRu}, {"LOCPATH", "/nonexistent-locales"}}), kEnglish);
    // Naming Russian in LC_MESSAGES is not enough to get Russian texts: the locale itself must be
    // found.
    EXPECT_EQ(translatedUnder({{"LANG", kEn}, {"LC_MESSAGES", kRu}, {"LOCPATH", "/nonexistent-locales"}}), kEnglish);
    EXPECT_EQ(translatedUnder({{"LANG", "xx_YY.bogus"}}), kEnglish);
}

TEST(Translations, cLocaleLeavesTextsUnchanged)
{
    initTranslations("C", kMessages);
    EXPECT_EQ(sampleTranslations(), kEnglish);
}

TEST(Translations, missingDirectoryIsReportedAndTextsStayEnglish)
{
    // Capture must start before the call, since the message is written during it.
    testing::internal::CaptureStderr();
    initTranslations("ru_RU.UTF-8", kMessages / "missing");
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "Locale files not found\n");
    // Even without catalogues the global locale carries Boost's info facet, so a generated locale
    // was installed and not just the standard one left in place.
    EXPECT_TRUE(std::has_facet<boost::locale::info>(std::locale()));
    EXPECT_EQ(sampleTranslations(), kEnglish);
}

TEST(Translations, repeatedCallsKeepTheSameTranslations)
{
    initTranslations("ru_RU.UTF-8", kMessages);
    // A default-constructed std::locale is a copy of the global one at this moment, here the
    // Russian one.
    const std::locale before;
    initTranslations("ru_RU.UTF-8", kMessages);
    EXPECT_EQ(sampleTranslations(), kRussian);
    initTranslations("C", kMessages);
    // The global locale is now "C", so the Russian text can only come from the facets that the
    // copy still holds.
    EXPECT_EQ(boost::locale::translate("Hello").str(before), "Привет") << "an older copy keeps its catalogues";
}

TEST(Translations, withoutInitialisationIdsComeBackUnchanged)
{
    // With no call to initTranslations here, the test uses whatever global locale is current: the
    // program's initial one when run alone, or the one an earlier test left.
    EXPECT_EQ(sampleTranslations(), kEnglish);
}
