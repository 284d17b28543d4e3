#pragma once

#include <QString>

#include <set>
#include <string>
#include <vector>

class QKeyEvent;

namespace Managers {

class KeyBoardManager;

// The system's layouts (sorted, never empty) and its normalised layout-switch shortcuts.
struct KeyboardInfo {
    std::vector<std::string> layouts;
    std::set<QString> shortcuts;
};

// Parsing of `localectl status` and `setxkbmap -query` output; pure functions.
std::set<std::string> parseLayouts(const std::string& source);
std::set<QString> parseShortcuts(const std::string& source);
// The first source that lists a layout gives layouts and shortcuts; else the single layout "us".
KeyboardInfo keyboardInfoFrom(const std::string& localectlOutput, const std::string& xkbOutput);
// The layout setting that `setxkbmap -query` reports (may be a comma-separated list).
std::string currentLayoutFrom(const std::string& xkbOutput);
// Modifiers first in the order Meta, Ctrl, Alt, Shift, then the other keys in ascending order.
std::string normalizeShortcut(const std::string& shortcut);

// The same, read from the commands on the search path.
std::string getCurrentLayout();
KeyboardInfo readKeyboardInfo();

// Switches to the next layout once for each of the manager's shortcuts that the key press matches.
void handleLayoutShortcut(QKeyEvent* event, KeyBoardManager* manager);

}  // namespace Managers
