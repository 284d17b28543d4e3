#include "SecureText.h"

#include <gtest/gtest.h>

namespace {

TEST(SecureText, HoldsTheUtf8BytesOfTheText)
{
    EXPECT_EQ(toSecureUtf8(QString::fromUtf8("пароль-1")), SecureString("пароль-1"));
    EXPECT_TRUE(toSecureUtf8(QString()).empty());
}

}  // namespace
