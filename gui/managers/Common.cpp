#include "Common.h"

#include "KeyBoardManager.h"

#include "corvane/LayoutSwitchShortcuts.h"
#include "corvane/Logger.h"
#include "utils/Commands.h"

#include <QKeyEvent>
#include <QKeySequence>

#include <boost/algorithm/string.hpp>
#include <boost/regex.hpp>

#include <cctype>
#include <optional>

namespace Managers {

namespace {

// "$" matches at every line end: Boost.Regex's default Perl syntax.
const boost::regex layoutLinePattern(R"([Ll]ayout:?[ \t]*([^\n]*)$)");
// The names setxkbmap takes. Each goes into a shell command: nothing else may pass.
const boost::regex layoutNamePattern("[a-z0-9_]+");
const boost::regex optionsPattern(R"([Oo]ptions?:?\s*([a-z_1-9,:]+))");

const std::vector<std::string> shortcutModifierOrder{"Meta", "Ctrl", "Alt", "Shift"};

// alt_shift -> Alt+Shift: upper-case the first letter and each letter after an underscore.
std::string capitaliseOptionWords(std::string text)
{
    if (text.empty())
        return text;
    text[0] = static_cast<char>(std::toupper(static_cast<unsigned char>(text[0])));
    for (std::size_t i = 0; i + 1 < text.size(); ++i) {
        if (text[i] == '_') {
            text[i] = '+';
            text[i + 1] = static_cast<char>(std::toupper(static_cast<unsigned char>(text[i + 1])));
            ++i;
        }
    }
    return text;
}

// grp:alt_shift_toggle -> "Alt+Shift"; an option without both affixes gives nothing.
std::optional<std::string> shortcutOfOption(std::string option)
{
    if (option.find("grp:") == std::string::npos || option.find("_toggle") == std::string::npos)
        return std::nullopt;
    boost::algorithm::erase_first(option, "grp:");
    boost::algorithm::erase_first(option, "_toggle");
    return normalizeShortcut(boost::regex_replace(capitaliseOptionWords(option), boost::regex("Win"), "Meta"));
}

// The layout names of the source's layout line, in its order; a piece that is no layout name
// (it could change the command it goes into) is left out.
std::vector<std::string> layoutNamesOf(const std::string& source)
{
    boost::smatch match;
    if (!boost::regex_search(source, match, layoutLinePattern))
        return {};
    std::vector<std::string> pieces;
    const std::string list = match[1].str();
    boost::algorithm::split(pieces, list, boost::is_any_of(","));
    std::vector<std::string> names;
    for (std::string& piece : pieces) {
        boost::algorithm::trim_if(piece, boost::is_any_of(" \t"));
        if (boost::regex_match(piece, layoutNamePattern))
            names.push_back(std::move(piece));
    }
    return names;
}

std::string getLocaleCtlInfo()
{
    try {
        // localectl asks systemd-localed on the bus with a wait of 25 s, while the screen is being
        // built: a localed that holds its name but does not answer is cut off after 3 s, the
        // bound of the greeter's other bus waits, and the layouts come from X alone.
        const auto [status, output] = runCommand("timeout 3 localectl status");
        if (status == 0)
            return output;
        CORVANE_DEBUG("Can't determine system layouts from localectl");
    } catch (const std::exception& e) {
        CORVANE_DEBUG(e.what());
    }
    return {};
}

// A failed query still hands on whatever it printed.
std::string getXkbInfo()
{
    try {
        const auto [status, output] = runCommand("setxkbmap -query");
        if (status != 0)
            CORVANE_DEBUG("Can't determine system layouts from setxkbmap");
        return output;
    } catch (const std::exception& e) {
        CORVANE_DEBUG(e.what());
    }
    return {};
}

}  // namespace

std::set<std::string> parseLayouts(const std::string& source)
{
    const std::vector<std::string> names = layoutNamesOf(source);
    return {names.begin(), names.end()};
}

std::set<QString> parseShortcuts(const std::string& source)
{
    std::set<QString> shortcuts;
    boost::smatch match;
    if (!boost::regex_search(source, match, optionsPattern))
        return shortcuts;
    std::vector<std::string> options;
    const std::string list = match[1].str();
    boost::algorithm::split(options, list, boost::is_any_of(","));
    std::set<std::string> normalised;
    for (const std::string& option : options)
        if (auto shortcut = shortcutOfOption(option))
            normalised.insert(*shortcut);
    for (const std::string& shortcut : normalised)
        shortcuts.insert(QString::fromStdString(shortcut));
    return shortcuts;
}

KeyboardInfo keyboardInfoFrom(const std::string& localectlOutput, const std::string& xkbOutput)
{
    for (const std::string* source : {&localectlOutput, &xkbOutput}) {
        const std::set<std::string> layouts = parseLayouts(*source);
        if (!layouts.empty())
            return {{layouts.begin(), layouts.end()}, parseShortcuts(*source)};
    }
    return {{"us"}, {}};
}

std::string currentLayoutFrom(const std::string& xkbOutput)
{
    return boost::algorithm::join(layoutNamesOf(xkbOutput), ",");
}

std::string normalizeShortcut(const std::string& shortcut)
{
    std::vector<std::string> pieces;
    boost::algorithm::split(pieces, shortcut, boost::is_any_of("+"));
    std::set<std::string> parts(pieces.begin(), pieces.end());
    std::vector<std::string> ordered;
    for (const std::string& modifier : shortcutModifierOrder)
        if (parts.erase(modifier))
            ordered.push_back(modifier);
    ordered.insert(ordered.end(), parts.begin(), parts.end());
    return boost::algorithm::join(ordered, "+");
}

std::string getCurrentLayout() { return currentLayoutFrom(getXkbInfo()); }

KeyboardInfo readKeyboardInfo()
{
    const std::string localectlOutput = getLocaleCtlInfo();
    const std::string xkbOutput = getXkbInfo();
    return keyboardInfoFrom(localectlOutput, xkbOutput);
}

void handleLayoutShortcut(QKeyEvent* event, KeyBoardManager* manager)
{
    const int code = int(event->modifiers()) | event->key();
    const QString text = QKeySequence(code).toString(QKeySequence::PortableText);
    const auto named = layoutSwitchShortcuts.find(code);
    // Copied: a switch may not change the set, but the manager owns it.
    const std::set<QString> shortcuts = manager->switchShortcuts();
    for (const QString& shortcut : shortcuts) {
        if (named != layoutSwitchShortcuts.end() && named->second == shortcut)
            manager->switchToNextLayout();
        else if (text.indexOf(shortcut) != -1)
            manager->switchToNextLayout();
    }
}

}  // namespace Managers
