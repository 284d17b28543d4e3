#include "PromptClassifier.h"

#include <QRegExp>

#include <array>
#include <utility>

namespace Managers {

namespace {

// Order decides mixed prompts: "retype new password" is a confirmation (before "new"),
// "current pin" an old secret (before "pin"), "new password" a new secret (before "password").
// QRegExp, since its \b counts Cyrillic letters as word characters.
const std::array<std::pair<PromptKind, QRegExp>, 6> promptPatterns{{
    {PromptKind::UserName, QRegExp(QString::fromUtf8("\\b(username|login|пользователь)\\b"))},
    {PromptKind::Confirmation, QRegExp(QString::fromUtf8("\\b((re-?(enter|type|peat))|again|повторите|еще|ещё)\\b"))},
    {PromptKind::NewSecret, QRegExp(QString::fromUtf8("\\b(new|новый)\\b"))},
    {PromptKind::OldSecret, QRegExp(QString::fromUtf8("\\b(old|current|текущий)\\b"))},
    {PromptKind::Secret, QRegExp(QString::fromUtf8("\\b(password|pin|пароль)\\b"))},
    {PromptKind::TokenId, QRegExp(QString::fromUtf8("\\b(token-id)\\b"))},
}};

const QRegExp pinPattern(QStringLiteral("\\bpin\\b"));

}  // namespace

PromptKind classifyPrompt(const QString& prompt)
{
    const QString lowered = prompt.toLower();
    for (const auto& [kind, pattern] : promptPatterns)
        if (lowered.indexOf(pattern) != -1)
            return kind;
    return PromptKind::Unknown;
}

bool promptAsksForPin(const QString& prompt) { return prompt.toLower().indexOf(pinPattern) != -1; }

}  // namespace Managers
