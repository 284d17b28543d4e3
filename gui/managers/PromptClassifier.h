#pragma once

#include <QString>

namespace Managers {

enum class PromptKind { UserName, Confirmation, NewSecret, OldSecret, Secret, TokenId, Unknown };

// What a PAM prompt asks for, decided by the first matching pattern of a fixed English and
// Russian list on the lower-cased prompt.
PromptKind classifyPrompt(const QString& prompt);

// Whether a secret prompt asks for a PIN (rather than a password).
bool promptAsksForPin(const QString& prompt);

}  // namespace Managers
