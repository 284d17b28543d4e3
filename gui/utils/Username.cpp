/*
 * Converts user names to and from their text form and compares them.
 */
#include "Username.h"

QString Username::toQString() const { return hasDomain() ? name + QLatin1Char('@') + domain : name; }

std::string Username::toStdString() const { return toQString().toStdString(); }

Username Username::fromQString(const QString& text)
{
    if (!text.contains(QLatin1Char('@')))
        return {text, {}};
    // The at sign found above guarantees two parts; "bob@" gives an empty domain and so counts as
    // a local account.
    const QStringList parts = text.split(QLatin1Char('@'));
    return {parts.at(0), parts.at(1)};
}

bool Username::operator==(const Username& other) const
{
    // So "bob" == "bob@corp" holds, while "bob@corp" == "bob" does not.
    if (!hasDomain())
        return name == other.name;
    return name.toLower() == other.name.toLower() && domain.toLower() == other.domain.toLower();
}

QStringList usernamesToQStringList(const QList<Username>& users)
{
    QStringList texts;
    for (const Username& user : users)
        texts.append(user.toQString());
    return texts;
}
