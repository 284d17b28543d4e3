/*
 * Checks how the text printed by localectl and setxkbmap becomes layout names, switch shortcuts
 * and the current setting. Canned output goes straight into the parsing functions, so no test here
 * needs either program installed. Most tests walk a table of inputs and expected results, with the
 * input attached to a failure to tell the rows apart. The last tests cover the choice between the
 * two sources and the setting taken as one string.
 */
#include "Common.h"

#include <gtest/gtest.h>

namespace {

using Managers::KeyboardInfo;

const char* const localectlUsRu = "   System Locale: LANG=en_US.UTF-8\n"
                                  "       VC Keymap: us\n"
                                  "      X11 Layout: us,ru\n"
                                  "       X11 Model: pc105\n"
                                  "     X11 Options: grp:alt_shift_toggle,grp_led:scroll\n";

// Differs from the localectl sample in both layouts and shortcut, so a result shows which source
// it came from.
const char* const xkbDeFr = "rules:      evdev\n"
                            "model:      pc105\n"
                            "layout:     de,fr\n"
                            "options:    grp:win_space_toggle\n";

struct LayoutCase {
    const char* source;
    // Must be written in sorted order, since it is compared with the contents of a std::set:
    // "us,us,by" is expected as by, us.
    std::vector<std::string> layouts;
};

TEST(KeyboardParsing, LayoutListsAreSortedWithoutRepeatsAndKeepEachNameWhole)
{
    const LayoutCase cases[] = {
        {localectlUsRu, {"ru", "us"}},
        {xkbDeFr, {"de", "fr"}},
        {"layout: us,us,by\n", {"by", "us"}},
        {"layout:us\n", {"us"}},
        {"layout:     latam,us\n", {"latam", "us"}},
        {"      X11 Layout: brai,ara,us\n", {"ara", "brai", "us"}},
        {"layout: epo,latam,ru,us\n", {"epo", "latam", "ru", "us"}},
        {"Layout: abcdefg\n", {"abcdefg"}},
        {"layout: us,my_kb2\n", {"my_kb2", "us"}},
        {"layout: us, ru\n", {"ru", "us"}},
        {"layout: US\n", {}},  // capital letters are no layout names
        {"no layouts here\n", {}},
        {"", {}},
    };
    for (const LayoutCase& c : cases) {
        SCOPED_TRACE(c.source);
        const std::set<std::string> layouts = Managers::parseLayouts(c.source);
        EXPECT_EQ(std::vector<std::string>(layouts.begin(), layouts.end()), c.layouts);
    }
}

// A name goes into a shell command: one that could change it is no layout name, whatever it holds.
TEST(KeyboardParsing, NamesThatCouldChangeTheCommandAreRefused)
{
    // A blank inside a name refuses it, while one after the comma, as in "us, ru" above, does not.
    const char* const refused[] = {"us;reboot", "de;", ";", "de-ch", "-display", "de ch", "d\te",
                                   "'de'", "\"de\"", "de'", "$(reboot)", "`reboot`", "de|x", "de&", "de>x",
                                   "de(neo)", "../de", "De"};
    for (const char* name : refused) {
        SCOPED_TRACE(name);
        // The bad name stands between two good ones: dropping it must neither lose its neighbours
        // nor leave a piece behind, such as "de" from "de-ch".
        const std::string source = std::string("layout:     latam,") + name + ",us\n";
        const std::set<std::string> layouts = Managers::parseLayouts(source);
        EXPECT_EQ(std::vector<std::string>(layouts.begin(), layouts.end()), (std::vector<std::string>{"latam", "us"}));
        EXPECT_EQ(Managers::currentLayoutFrom(source), "latam,us");
        // Without neighbours, a leftover piece cannot hide: the "us" of "us;reboot" would go
        // unnoticed in the list above, which holds "us" anyway.
        EXPECT_TRUE(Managers::parseLayouts(std::string("layout: ") + name + "\n").empty());
    }
}

struct ShortcutCase {
    const char* source;
    std::set<QString> shortcuts;
};

TEST(KeyboardParsing, SwitchOptionsBecomeNormalisedShortcuts)
{
    // Options outside the grp: group give no shortcut, nor do a bare switch or toggle. "win" turns
    // into Meta, but "lwin" stays a key of its own.
    const ShortcutCase cases[] = {
        {"options: grp:alt_shift_toggle,grp_led:scroll", {"Alt+Shift"}},
        {"options: grp:win_space_toggle", {"Meta+Space"}},
        {"options: grp:ctrl_shift_toggle", {"Ctrl+Shift"}},
        {"options: grp:shift_alt_toggle", {"Alt+Shift"}},
        {"Options: grp:switch,grp:toggle", {}},
        {"X11 Options: grp:alt_shift_toggle,grp:lwin_toggle", {"Alt+Shift", "Lwin"}},
        {"options: grp:alt_space_toggle,ctrl:nocaps", {"Alt+Space"}},
        {"layout: us\n", {}},
    };
    for (const ShortcutCase& c : cases) {
        SCOPED_TRACE(c.source);
        EXPECT_EQ(Managers::parseShortcuts(c.source), c.shortcuts);
    }
}

TEST(KeyboardParsing, NormalisedShortcutPutsModifiersFirstInFixedOrder)
{
    // Meta, Ctrl, Alt and Shift come first in that order, then other keys; a repeated key is kept
    // once.
    const std::pair<const char*, const char*> cases[] = {
        {"Shift+Alt", "Alt+Shift"}, {"Space+Meta", "Meta+Space"}, {"Lalt+Lshift", "Lalt+Lshift"},
        {"Shift+Ctrl+Meta+Alt", "Meta+Ctrl+Alt+Shift"}, {"Shift+Shift", "Shift"}, {"B+A", "A+B"},
        {"", ""},
    };
    for (const auto& [input, expected] : cases)
        EXPECT_EQ(Managers::normalizeShortcut(input), expected) << input;
}

TEST(KeyboardParsing, FirstSourceWithLayoutsGivesLayoutsAndShortcuts)
{
    // The sources are not merged: de, fr and Meta+Space from the second must not appear.
    const KeyboardInfo fromLocalectl = Managers::keyboardInfoFrom(localectlUsRu, xkbDeFr);
    EXPECT_EQ(fromLocalectl.layouts, (std::vector<std::string>{"ru", "us"}));
    EXPECT_EQ(fromLocalectl.shortcuts, (std::set<QString>{"Alt+Shift"}));

    const KeyboardInfo fromXkb = Managers::keyboardInfoFrom("", xkbDeFr);
    EXPECT_EQ(fromXkb.layouts, (std::vector<std::string>{"de", "fr"}));
    EXPECT_EQ(fromXkb.shortcuts, (std::set<QString>{"Meta+Space"}));

    // localectl lists layouts but no switch option: no shortcut, whatever setxkbmap shows.
    const KeyboardInfo noOption = Managers::keyboardInfoFrom("X11 Layout: us\n", xkbDeFr);
    EXPECT_EQ(noOption.layouts, (std::vector<std::string>{"us"}));
    EXPECT_TRUE(noOption.shortcuts.empty());

    // With no layout in either source, "us" stands in, so the list is not empty.
    const KeyboardInfo nothing = Managers::keyboardInfoFrom("", "");
    EXPECT_EQ(nothing.layouts, (std::vector<std::string>{"us"}));
    EXPECT_TRUE(nothing.shortcuts.empty());
}

TEST(KeyboardParsing, CurrentLayoutIsTheWholeReportedSetting)
{
    // Keeps the reported order, where parseLayouts would give ru before us.
    EXPECT_EQ(Managers::currentLayoutFrom("rules: evdev\nlayout:     us,ru\n"), "us,ru");
    EXPECT_EQ(Managers::currentLayoutFrom("rules: evdev\nlayout:     latam,us\nvariant:    ,\n"), "latam,us");
    EXPECT_EQ(Managers::currentLayoutFrom("layout:     brai,my_kb2\n"), "brai,my_kb2");
    // No layout line gives an empty string here, not the "us" that keyboardInfoFrom falls back to.
    EXPECT_EQ(Managers::currentLayoutFrom("rules: evdev\n"), "");
}

}  // namespace
