#pragma once

// The product's gettext catalogues (text domain "kestova") through Boost.Locale.

#include <filesystem>
#include <string>

inline const std::filesystem::path kDefaultMessagesDirectory{"/opt/ostra/corvane/locale"};

// Builds the locale of the given name (empty: the environment's locale of messages, from LC_ALL,
// else LC_MESSAGES, else LANG) with the catalogues of the directory and installs it as the global
// locale. A locale that cannot be built falls back to the untranslated one: the caller always
// goes on.
void initTranslations(std::string localeName, const std::filesystem::path& messagesDirectory);

// The message id translated through the global locale; the id itself when there is no entry.
std::string translateText(const std::string& messageId);

// The plural form for the count; without an entry the singular for 1 and the plural otherwise.
std::string translatePlural(const std::string& singular, const std::string& plural, int count);

// Marks a message id that is translated later, through a variable, so that the catalogue's
// extraction (po/extract-messages) finds it; the id itself, unchanged.
constexpr const char* translatable(const char* messageId)
{
    return messageId;
}
