/*
 * Checks wrapText against exact line breaks and against a general width rule. Limits are measured
 * with the same font that is passed to wrapText, so the expected breaks do not depend on which
 * font is installed.
 */
#include "GuiParams.h"
#include "WrapText.h"

#include "TestApplication.h"

#include <QFontMetrics>

#include <gtest/gtest.h>

namespace {

class WrapTextTest : public testing::Test {
protected:
    void SetUp() override
    {
        testApplication();
        font_ = QFont(GuiParams::instance().fontFamily());
        font_.setPixelSize(14);
    }
    int width(const QString& text) const { return QFontMetrics(font_).horizontalAdvance(text); }
    QFont font_;
};

TEST_F(WrapTextTest, Table)
{
    struct Case {
        const char* text;
        // For "alpha beta gamma" limited to the width of "alpha beta", the third word no longer
        // fits and moves to a new line.
        const char* widthOf;  // the maximum width is the width of this text
        const char* expected;
    };
    const Case cases[] = {
        {"alpha beta gamma", "alpha beta", "alpha beta\ngamma"},
        {"alpha beta gamma", "alpha beta gamma", "alpha beta gamma"},
        {"one\n\ntwo", "one", "one\n\ntwo"},
        {"", "x", ""},
        {"ab extraordinarily cd", "ab cd", "ab\nextraordinarily\ncd"},
        {"extraordinarily ab", "ab", "extraordinarily\nab"},
        {"first\nsecond third", "second", "first\nsecond\nthird"},
        {"a  b", "a  b", "a  b"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(Primitives::wrapText(c.text, font_, width(c.widthOf)), c.expected) << c.text;
}

TEST_F(WrapTextTest, LinesFitWhereverAWordAllows)
{
    const QString text = "The PIN-code is wrong and the token will be blocked after two more wrong attempts";
    const int maxWidth = 120;
    // A line may exceed the limit only if it is a single word, since words are never split.
    for (const QString& line : Primitives::wrapText(text, font_, maxWidth).split('\n'))
        EXPECT_TRUE(width(line) <= maxWidth || !line.contains(' ')) << line.toStdString();
}

}  // namespace
