#pragma once

#include "utils/SecureString.h"

#include <QString>

// The UTF-8 bytes of a PIN or password, with no unwiped copy left behind.
SecureString toSecureUtf8(const QString& text);
