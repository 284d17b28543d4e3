#pragma once

#include "utils/SecureString.h"

#include <QString>

// The UTF-8 bytes of a PIN or password, with no unwiped copy left behind.
SecureString toSecureUtf8(const QString& text);

// Lets a PIN or password go. Copies of a QString share one storage, which goes back to the heap
// with its last holder: when the text is that holder, its whole storage is overwritten first; a
// text still shared is only let go, and the holder that remains wipes it when it lets go.
void releaseSecretText(QString& text);
