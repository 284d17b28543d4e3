#include "CommonKeyboardManager.h"

#include "CallbackGuard.h"
#include "Common.h"

#include "corvane/Logger.h"
#include "utils/Commands.h"

#include <boost/algorithm/string/join.hpp>

#include <algorithm>

namespace Managers {

CommonKeyboardManager::CommonKeyboardManager() : initialLayout_(getCurrentLayout())
{
    loadLayouts();
    const auto us = std::find(layouts_.begin(), layouts_.end(), "us");
    index_ = us != layouts_.end() ? static_cast<std::size_t>(us - layouts_.begin()) : 0;
    setLayout(layouts_[index_]);
    CORVANE_DEBUG("Found layouts: " + boost::algorithm::join(layouts_, ","));
}

// X gets back every layout it had, in its order. A command that cannot run must not leave the
// destructor: that would end the program.
CommonKeyboardManager::~CommonKeyboardManager()
{
    Gui::runGuarded("CommonKeyboardManager::~CommonKeyboardManager", [this] { setLayout(initialLayout_); });
}

QString CommonKeyboardManager::currentLayout() { return QString::fromStdString(layouts_[index_]); }

// A slot: a command that cannot run is logged, and the layout stays as it was.
void CommonKeyboardManager::switchToNextLayout()
{
    Gui::runGuarded("CommonKeyboardManager::switchToNextLayout", [this] {
        const std::size_t next = (index_ + 1) % layouts_.size();
        setLayout(layouts_[next]);
        index_ = next;
        emit layoutChanged();
    });
}

const std::set<QString>& CommonKeyboardManager::switchShortcuts() { return shortcuts_; }

void CommonKeyboardManager::loadLayouts()
{
    KeyboardInfo info = readKeyboardInfo();
    layouts_ = std::move(info.layouts);
    shortcuts_ = std::move(info.shortcuts);
}

// Neither the status nor the output is looked at: the index follows the request.
void CommonKeyboardManager::setLayout(const std::string& layout) { runCommand("setxkbmap -layout " + layout); }

}  // namespace Managers
