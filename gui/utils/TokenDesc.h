#pragma once

#include <QHash>
#include <QMetaType>
#include <QString>

namespace Primitives {

// What the log-in screens know of one connected token.
struct TokenDesc {
    int model = 7;  // 0..6 the supported models in their screen order, 7 unknown
    QString id;     // the token identifier, the key of the token monitor's table
    bool hasAccounts = false;
    bool userPinBlocked = false;
    bool adminPinBlocked = false;
    QHash<QString, int> accounts;  // login -> days until its certificate expires, -1 expired

    bool operator==(const TokenDesc& other) const
    {
        return model == other.model && id == other.id && hasAccounts == other.hasAccounts &&
               userPinBlocked == other.userPinBlocked && adminPinBlocked == other.adminPinBlocked &&
               accounts == other.accounts;
    }
    bool operator!=(const TokenDesc& other) const { return !(*this == other); }
};

}  // namespace Primitives

Q_DECLARE_METATYPE(Primitives::TokenDesc)

namespace Primitives::details {

// Queued signals carry the description by value; a type unknown to Qt's meta-type system would
// make such an emission vanish, so every program that sees this header registers it, also under
// the short name that signals declared inside the namespace use.
inline int registerTokenDescMetaType()
{
    qRegisterMetaType<TokenDesc>("TokenDesc");
    return qRegisterMetaType<TokenDesc>();
}

inline const int tokenDescMetaTypeId = registerTokenDescMetaType();

}  // namespace Primitives::details
