#pragma once

#include "LightDmRig.h"

#include <QColor>
#include <QImage>
#include <QPoint>
#include <QSize>

#include <chrono>
#include <filesystem>
#include <functional>
#include <string>

namespace LightDmRig {

// What a person at the rig's seat sees and does: screenshots of the display LightDM shows last
// and pointer and keyboard input on it (ImageMagick's import and xdotool, as root with the
// display's authority file).
class RigScreen {
public:
    explicit RigScreen(const Rig& rig);

    // The current screen; a null image while no X server answers.
    QImage grab();
    // Polls the screen until the condition holds on it or the time is up.
    bool waitFor(const std::function<bool(const QImage&)>& condition, std::chrono::milliseconds limit = 20s);
    // Saves the current screen as a PNG file (in the build's screenshot directory), once an X
    // server answers within the limit: a screenshot that failed once is taken again.
    void save(const std::filesystem::path& file, std::chrono::milliseconds limit = 20s);

    // Resizes a seat of one head (Rig::setScreens) to one of the sizes its screen offers.
    bool resize(QSize size);

    // The X window that has the input focus; 0 or 1 when no window has it (PointerRoot: keys go to
    // whatever window the pointer is over, and Qt makes no window active) or it cannot be asked.
    unsigned long focusedWindow();

    void click(QPoint at);
    void type(const std::string& text);
    void key(const std::string& name);

private:
    std::string onDisplay(const std::string& display) const;
    bool run(const std::string& command);
    std::string output(const std::string& command);

    const Rig& rig_;
    std::filesystem::path shot_;
};

// Whether the pixel is near the colour (each channel within the tolerance).
bool near(const QImage& image, QPoint at, QColor colour, int tolerance = 24);

}  // namespace LightDmRig
