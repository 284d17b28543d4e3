#include "Translation.h"

#include <boost/locale/message.hpp>

#include <libintl.h>

#include <locale>

QString translateToQString(const char* messageId)
{
    return QString::fromStdString(boost::locale::translate(messageId).str(std::locale()));
}

QString gettextToQString(const char* textDomain, const char* messageId)
{
    return QString::fromUtf8(dgettext(textDomain, messageId));
}
