#include "corvane/LayoutSwitchShortcuts.h"

#include <gtest/gtest.h>

TEST(LayoutSwitchShortcuts, fiveCodesWithTheirNames)
{
    EXPECT_EQ(layoutSwitchShortcuts.size(), 5u);
    const struct {
        int code;
        const char* name;
    } expected[] = {
        {0x08000000, "Alt+Shift"},   // Alt alone
        {0x02000000, "Alt+Shift"},   // Shift alone
        {0x13000022, "Alt+Shift"},   // Meta key with Meta and Shift held
        {0x10000020, "Meta+Space"},  // Meta with Space
        {0x10000000, "Meta+Space"},  // Meta alone
    };
    for (const auto& e : expected) {
        SCOPED_TRACE(e.code);
        const auto found = layoutSwitchShortcuts.find(e.code);
        ASSERT_NE(found, layoutSwitchShortcuts.end());
        EXPECT_EQ(found->second.toStdString(), e.name);
    }
}

TEST(LayoutSwitchShortcuts, returnAndOtherKeysSwitchNothing)
{
    for (const int code : {0x01000004 /* Return */, 0x01000005 /* Enter */, 0x04000000 /* Control */, 0x20})
        EXPECT_EQ(layoutSwitchShortcuts.count(code), 0u) << std::hex << code;
}
