#include "SecureText.h"

#include <gtest/gtest.h>

namespace {

TEST(SecureText, HoldsTheUtf8BytesOfTheText)
{
    EXPECT_EQ(toSecureUtf8(QString::fromUtf8("пароль-1")), SecureString("пароль-1"));
    EXPECT_TRUE(toSecureUtf8(QString()).empty());
}

// Letting a secret go never touches a copy that another holder still uses, nor a literal.
TEST(SecureText, ReleasingASharedSecretLeavesTheOtherCopyIntact)
{
    QString typed = QString::fromUtf8("пароль-1");
    typed.append(QLatin1Char('2'));
    const QString kept = typed;
    releaseSecretText(typed);
    EXPECT_TRUE(typed.isEmpty());
    EXPECT_EQ(kept, QString::fromUtf8("пароль-12"));

    QString literal = QStringLiteral("literal");
    releaseSecretText(literal);
    EXPECT_TRUE(literal.isEmpty());
    EXPECT_EQ(QStringLiteral("literal"), QString::fromLatin1("literal"));

    QString empty;
    releaseSecretText(empty);
    EXPECT_TRUE(empty.isEmpty());
}

}  // namespace
