#pragma once

#include "KeyBoardManager.h"

#include <cstddef>
#include <set>
#include <string>
#include <vector>

namespace Managers {

// Keyboard layouts through setxkbmap: sets one layout at start (preferring "us"), steps through
// the system's layouts, and gives X back the setting it found when destroyed.
class CommonKeyboardManager : public KeyBoardManager {
    Q_OBJECT

public:
    CommonKeyboardManager();
    ~CommonKeyboardManager() override;

    QString currentLayout() override;
    void switchToNextLayout() override;
    const std::set<QString>& switchShortcuts() override;

private:
    void loadLayouts();
    void setLayout(const std::string& layout);

    std::set<QString> shortcuts_;
    std::string initialLayout_;
    std::vector<std::string> layouts_;
    std::size_t index_ = 0;
};

}  // namespace Managers
