#include "SecureText.h"

#include <QByteArray>

#include <algorithm>

SecureString toSecureUtf8(const QString& text)
{
    QByteArray bytes = text.toUtf8();
    SecureString secure(bytes.constData(), static_cast<std::size_t>(bytes.size()));
    secureWipe(bytes.data(), static_cast<std::size_t>(bytes.size()));
    return secure;
}

void releaseSecretText(QString& text)
{
    // Literals are never detached; a storage of the text's own (capacity at least its size)
    // is wiped beyond the size too, where characters removed earlier may still lie.
    if (text.isDetached() && text.capacity() >= text.size()) {
        const int characters = std::max(text.size(), text.capacity());
        secureWipe(const_cast<QChar*>(text.constData()), sizeof(QChar) * static_cast<std::size_t>(characters));
    }
    text.clear();
}
