#include "SecureText.h"

#include <QByteArray>

SecureString toSecureUtf8(const QString& text)
{
    QByteArray bytes = text.toUtf8();
    SecureString secure(bytes.constData(), static_cast<std::size_t>(bytes.size()));
    secureWipe(bytes.data(), static_cast<std::size_t>(bytes.size()));
    return secure;
}
