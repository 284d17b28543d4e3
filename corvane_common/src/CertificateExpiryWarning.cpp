/*
 * Turns the whole days left on a certificate into a translated warning, or into no text when
 * expiry is far enough off.
 */
#include "corvane/CertificateExpiryWarning.h"

#include "utils/Translations.h"

#include <boost/locale/format.hpp>

namespace Corvane {

namespace {

constexpr int kExpired = -1;
constexpr int kExpiringToday = 0;
// Exclusive bound: 29 days left still warns, 30 does not.
constexpr int kFirstDayWithoutWarning = 30;

}  // namespace

std::optional<std::string> certificateExpiryWarning(int days)
{
    if (days >= kFirstDayWithoutWarning)
        return std::nullopt;
    if (days == kExpired)
        return translateText("Current user certificate has expired");
    if (days == kExpiringToday)
        return translateText("Current user certificate is expiring today");
    // The count is used twice: here it selects the plural form, below it replaces {1}.
    const std::string form = translatePlural("Current user certificate will expire in {1} day",
                                             "Current user certificate will expire in {1} days", days);
    return (boost::locale::format(form) % days).str();
}

}  // namespace Corvane
