#pragma once

#include <QList>
#include <QString>
#include <QStringList>

#include <string>

// A user name with an optional domain; its text form joins the two with an at sign.
struct Username {
    QString name;
    QString domain;  // empty for a local account

    bool hasDomain() const { return !domain.isEmpty(); }
    QString toQString() const;
    std::string toStdString() const;

    // The first part is the name, the second the domain; parts after a second at sign are dropped.
    static Username fromQString(const QString& text);

    // The left operand decides: without a domain it compares names exactly and ignores the right
    // operand's domain; with one it compares names and domains without regard to letter case.
    bool operator==(const Username& other) const;
};

QStringList usernamesToQStringList(const QList<Username>& users);
