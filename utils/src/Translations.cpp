#include "utils/Translations.h"

#include <boost/locale.hpp>

#include <cstdlib>
#include <iostream>
#include <locale>
#include <stdexcept>

namespace fs = std::filesystem;

namespace {

constexpr const char* kMessagesDomain = "kestova";
constexpr const char* kUntranslatedLocale = "C";

// The locale of messages as POSIX orders the variables: LC_ALL, then LC_MESSAGES, then LANG,
// each only when set and not empty. The environment's whole locale is no choice: when its
// categories differ its name is a composite that names no catalogue.
std::string messagesLocaleVariable()
{
    for (const char* variable : {"LC_ALL", "LC_MESSAGES", "LANG"}) {
        const char* value = std::getenv(variable);
        if (value && *value)
            return value;
    }
    return kUntranslatedLocale;
}

std::string environmentLocaleName()
{
    const std::string name = messagesLocaleVariable();
    try {
        (void)std::locale(name);  // one the system does not have gives no translations
        return name;
    } catch (const std::runtime_error& error) {
        std::cerr << "Unknown locale in the environment: " << error.what() << "\n";
        return kUntranslatedLocale;
    }
}

void addCatalogues(boost::locale::generator& generator, const fs::path& messagesDirectory)
{
    if (!fs::exists(fs::status(messagesDirectory)))
        std::cerr << "Locale files not found\n";
    generator.add_messages_path(messagesDirectory.string());
    generator.add_messages_domain(kMessagesDomain);
    generator.characters(boost::locale::char_facet);
}

// Message catalogues and number formatting are all this system asks of a locale; the POSIX
// backend gives both without loading ICU's locale data, which costs a screen process megabytes.
boost::locale::generator catalogueGenerator()
{
    auto backends = boost::locale::localization_backend_manager::global();
    backends.select("posix");
    return boost::locale::generator(backends);
}

bool installLocale(const boost::locale::generator& generator, const std::string& localeName)
{
    try {
        std::locale::global(generator.generate(localeName));
        return true;
    } catch (const std::exception& error) {
        std::cerr << "Can't load locale " << localeName << ": " << error.what() << "\n";
        return false;
    }
}

}  // namespace

void initTranslations(std::string localeName, const fs::path& messagesDirectory)
{
    if (localeName.empty())
        localeName = environmentLocaleName();
    boost::locale::generator generator = catalogueGenerator();
    addCatalogues(generator, messagesDirectory);
    // A greeter that cannot start locks everyone out: go on untranslated.
    if (!installLocale(generator, localeName))
        installLocale(generator, kUntranslatedLocale);
}

std::string translateText(const std::string& messageId)
{
    return boost::locale::translate(messageId).str(std::locale());
}

std::string translatePlural(const std::string& singular, const std::string& plural, int count)
{
    return boost::locale::translate(singular, plural, count).str(std::locale());
}
