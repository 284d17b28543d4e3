/*
 * Returns translations as QString from two sources: translateText, and the C library's dgettext,
 * whose bytes are read as UTF-8.
 */
#include "Translation.h"

#include "utils/Translations.h"

#include <libintl.h>

QString translateToQString(const char* messageId) { return QString::fromStdString(translateText(messageId)); }

QString gettextToQString(const char* textDomain, const char* messageId)
{
    return QString::fromUtf8(dgettext(textDomain, messageId));
}
