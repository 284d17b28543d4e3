/*
 * Checks the expiry warning for a given number of days left, in English and in Russian. Each test
 * first selects the language with initTranslations, then hands a table to expectWarnings, which
 * compares the exact texts.
 */
#include "corvane/CertificateExpiryWarning.h"

#include "utils/Translations.h"

#include <gtest/gtest.h>

namespace {

using Corvane::certificateExpiryWarning;

// An empty text means that no warning is due, which starts at 30 days.
struct WarningCase {
    int days;
    std::optional<std::string> text;
};

void expectWarnings(const std::vector<WarningCase>& cases)
{
    for (const WarningCase& row : cases) {
        // Names the failing row, since all rows share one assertion.
        SCOPED_TRACE(testing::Message() << row.days << " days");
        EXPECT_EQ(certificateExpiryWarning(row.days), row.text);
    }
}

TEST(CertificateExpiryWarning, EnglishTextsWithoutCatalogue)
{
    initTranslations("C", CORVANE_TOKEN_TEST_MESSAGES_DIR);
    expectWarnings({
        {-1, "Current user certificate has expired"},
        {0, "Current user certificate is expiring today"},
        {1, "Current user certificate will expire in 1 day"},
        {2, "Current user certificate will expire in 2 days"},
        {29, "Current user certificate will expire in 29 days"},
        {30, std::nullopt},
        {365, std::nullopt},
    });
}

TEST(CertificateExpiryWarning, RussianPluralRuleChoosesAmongThreeForms)
{
    initTranslations("ru_RU.UTF-8", CORVANE_TOKEN_TEST_MESSAGES_DIR);
    // The last digit alone does not pick the form: 1 and 21 share one, 2 and 22 another, but 11
    // goes with 5 and 29.
    expectWarnings({
        {-1, "Срок действия сертификата пользователя истёк"},
        {0, "Срок действия сертификата пользователя истекает сегодня"},
        {1, "Сертификат пользователя истекает через 1 день"},
        {2, "Сертификат пользователя истекает через 2 дня"},
        {5, "Сертификат пользователя истекает через 5 дней"},
        {11, "Сертификат пользователя истекает через 11 дней"},
        {21, "Сертификат пользователя истекает через 21 день"},
        {22, "Сертификат пользователя истекает через 22 дня"},
        {29, "Сертификат пользователя истекает через 29 дней"},
        {30, std::nullopt},
    });
}

}  // namespace
