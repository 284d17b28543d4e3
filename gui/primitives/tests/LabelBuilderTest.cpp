/*
 * Runs the chained setters and reads each property back from the finished QLabel, so a setter that
 * loses its value or upsets another one shows up. The fixture creates the application object first
 * because Qt widgets cannot exist without one. The cases cover a full chain without a parent, a
 * label given no colour, and a coloured label placed inside a button.
 */
#include "GuiParams.h"
#include "LabelBuilder.h"

#include "TestApplication.h"

#include <QPushButton>

#include <gtest/gtest.h>

#include <memory>

namespace {

class LabelBuilderTest : public testing::Test {
protected:
    void SetUp() override { testApplication(); }
};

TEST_F(LabelBuilderTest, ChainSetsEveryPropertyOnTheLabel)
{
    // The chain sets no parent, so nothing in Qt owns the label and the unique_ptr has to delete
    // it.
    std::unique_ptr<QLabel> label(LabelBuilder()
                                      .setText("Back")
                                      .setAlignment(Qt::AlignCenter)
                                      .setTextInteractionFlags(Qt::NoTextInteraction)
                                      .setPixelSize(16)
                                      .setWeight(57)
                                      .setWordWrap(true)
                                      .setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed)
                                      .build());
    EXPECT_EQ(label->text(), "Back");
    EXPECT_EQ(label->alignment(), Qt::AlignCenter);
    EXPECT_EQ(label->textInteractionFlags(), Qt::NoTextInteraction);
    // Neither the family nor italic is set in the chain: the family has to come from GuiParams and
    // italic has to stay off.
    EXPECT_EQ(label->font().family(), GuiParams::instance().fontFamily());
    EXPECT_EQ(label->font().pixelSize(), 16);
    EXPECT_EQ(label->font().weight(), 57);
    EXPECT_FALSE(label->font().italic());
    EXPECT_TRUE(label->wordWrap());
    EXPECT_EQ(label->sizePolicy().horizontalPolicy(), QSizePolicy::Expanding);
    EXPECT_EQ(label->sizePolicy().verticalPolicy(), QSizePolicy::Fixed);
    EXPECT_EQ(label->parent(), nullptr);
}

TEST_F(LabelBuilderTest, WithoutAColourTheLabelKeepsItsDefaultPalette)
{
    QLabel plain;
    std::unique_ptr<QLabel> label(LabelBuilder().setText("x").build());
    // Qt sets this attribute once a widget is given a palette of its own, so false proves that
    // none was assigned, not merely that the colours happen to match.
    EXPECT_FALSE(label->testAttribute(Qt::WA_SetPalette));
    EXPECT_EQ(label->palette().color(QPalette::WindowText), plain.palette().color(QPalette::WindowText));
}

TEST_F(LabelBuilderTest, ColourAppliesToWindowAndButtonTextInEveryGroupAlsoInsideAButton)
{
    const QColor teal = GuiParams::instance().colors().teal;
    QPushButton button;
    // The button deletes this child, hence the plain pointer.
    QLabel* label = LabelBuilder().setColor(teal).setParent(&button).build();
    EXPECT_EQ(label->parent(), &button);
    // A label inside a button takes its text colour from ButtonText, elsewhere from WindowText, so
    // both roles need the colour.
    for (const auto group : {QPalette::Active, QPalette::Inactive, QPalette::Disabled}) {
        EXPECT_EQ(label->palette().color(group, QPalette::WindowText), teal);
        EXPECT_EQ(label->palette().color(group, QPalette::ButtonText), teal);
    }
}

}  // namespace
