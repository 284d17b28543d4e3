/*
 * Runs a table of English and Russian prompts through the two classifier functions, one giving the
 * prompt's kind and the other telling whether it asks for a PIN. Both are checked on every row, as
 * the answers are independent: a new secret or a confirmation may concern a password or a PIN.
 */
#include "PromptClassifier.h"

#include <gtest/gtest.h>

namespace {

using Managers::PromptKind;

// pin is false for prompts that name no secret at all, not just for password prompts.
struct PromptCase {
    const char* prompt;
    PromptKind kind;
    bool pin;
};

// Each pattern in English and Russian, in mixed case, and the prompts whose order decides.
const PromptCase promptCases[] = {
    {"username:", PromptKind::UserName, false},
    {"Login:", PromptKind::UserName, false},
    {"Пользователь:", PromptKind::UserName, false},
    {"Retype new password:", PromptKind::Confirmation, false},
    {"Re-enter new PIN:", PromptKind::Confirmation, true},
    {"Enter new PIN again:", PromptKind::Confirmation, true},
    {"REPEAT password:", PromptKind::Confirmation, false},
    {"Повторите новый пароль:", PromptKind::Confirmation, false},
    {"Введите PIN ещё раз:", PromptKind::Confirmation, true},
    {"Введите пароль еще раз:", PromptKind::Confirmation, false},
    {"New password:", PromptKind::NewSecret, false},
    {"Enter NEW PIN:", PromptKind::NewSecret, true},
    {"Новый пароль:", PromptKind::NewSecret, false},
    {"Current PIN:", PromptKind::OldSecret, true},
    {"Old password:", PromptKind::OldSecret, false},
    {"Текущий пароль:", PromptKind::OldSecret, false},
    {"Password: ", PromptKind::Secret, false},
    {"PIN:", PromptKind::Secret, true},
    {"Пароль:", PromptKind::Secret, false},
    {"Token-ID:", PromptKind::TokenId, false},
    {"token-id", PromptKind::TokenId, false},
    {"Enter the pinpad code:", PromptKind::Unknown, false},  // "pin" only as a whole word
    {"Passwords:", PromptKind::Unknown, false},
    {"Token id:", PromptKind::Unknown, false},
    {"", PromptKind::Unknown, false},
};

// Several patterns can fit one prompt. "Retype new password:" contains "new" and "password" but
// must come out as Confirmation, and "New password:" as NewSecret rather than Secret, so the
// narrower kind has to be tried first.
TEST(PromptClassifier, FirstMatchingPatternDecidesTheKind)
{
    for (const PromptCase& c : promptCases) {
        SCOPED_TRACE(c.prompt);
        EXPECT_EQ(Managers::classifyPrompt(QString::fromUtf8(c.prompt)), c.kind);
        EXPECT_EQ(Managers::promptAsksForPin(QString::fromUtf8(c.prompt)), c.pin);
    }
}

}  // namespace
