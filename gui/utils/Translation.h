#pragma once

#include "utils/Translations.h"

#include <QString>

// The product catalogue's translation of a message id in the process-wide locale; an id
// without a translation comes back as itself. Every fixed text shown to a user passes here.
QString translateToQString(const char* messageId);

// The C library's translation of a message id in another text domain (PAM's error texts).
QString gettextToQString(const char* textDomain, const char* messageId);
