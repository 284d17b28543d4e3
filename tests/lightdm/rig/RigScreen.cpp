/*
 * Looks at and drives the rig's display by running X command-line tools through the shell. Each
 * call asks the rig anew for the current display and puts its settings before one command, so a
 * change of display between calls is followed. Pictures pass through one file in the rig's
 * directory that each grab replaces, so two grabs must not overlap. Clicks and keys report no
 * failure; a test sees their effect by waiting on the screen.
 */
#include "RigScreen.h"

#include <cstdio>
#include <cstdlib>
#include <stdexcept>

namespace LightDmRig {

namespace fs = std::filesystem;

namespace {

// Input typed on the seat comes from the tests' own tables; only these characters are passed to
// the shell.
void checkTypable(const std::string& text)
{
    if (text.find_first_not_of("abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789-_.+") !=
        std::string::npos)
        throw std::invalid_argument("not typable on the rig's seat: " + text);
}

}  // namespace

RigScreen::RigScreen(const Rig& rig) : rig_(rig), shot_(rig.dir() / "screen.png") {}

// The start of a shell command that runs on the display as root.
std::string RigScreen::onDisplay(const std::string& display) const
{
    // The assignments hold for one simple command only: in a pipeline or list put after them,
    // later commands would not see them.
    return "DISPLAY=" + shellQuoted(display) + " XAUTHORITY=" + shellQuoted(rig_.displayAuthority(display).string()) +
           " ";
}

std::string RigScreen::output(const std::string& command)
{
    const std::string display = rig_.currentDisplay();
    if (display.empty())
        return {};
    const std::string line = onDisplay(display) + command + " 2>/dev/null";
    std::string text;
    if (FILE* pipe = popen(line.c_str(), "r")) {
        char buffer[256];
        while (std::fgets(buffer, sizeof buffer, pipe))
            text += buffer;
        pclose(pipe);
    }
    return text;
}

unsigned long RigScreen::focusedWindow()
{
    // With no display or a failed xdotool the text is empty, stoul throws, and the result is 0.
    try {
        return std::stoul(output("xdotool getwindowfocus"));
    } catch (const std::exception&) {
        return 0;
    }
}

bool RigScreen::run(const std::string& command)
{
    const std::string display = rig_.currentDisplay();
    if (display.empty())
        return false;
    const std::string line = onDisplay(display) + command + " >/dev/null 2>&1";
    return std::system(line.c_str()) == 0;
}

QImage RigScreen::grab()
{
    // With the old picture gone, what is loaded below can only come from this run of import.
    fs::remove(shot_);
    if (!run("import -window root " + shellQuoted(shot_.string())))
        return {};
    return QImage(QString::fromStdString(shot_.string()));
}

bool RigScreen::waitFor(const std::function<bool(const QImage&)>& condition, std::chrono::milliseconds limit)
{
    return waitUntil(
        [&] {
            const QImage image = grab();
            return !image.isNull() && condition(image);
        },
        limit);
}

void RigScreen::save(const fs::path& file, std::chrono::milliseconds limit)
{
    fs::create_directories(file.parent_path());
    QImage image;
    waitUntil([&] { return !(image = grab()).isNull(); }, limit);
    if (image.isNull() || !image.save(QString::fromStdString(file.string())))
        throw std::runtime_error("cannot save the screen to " + file.string());
}

bool RigScreen::resize(QSize size)
{
    return run("xrandr -s " + std::to_string(size.width()) + "x" + std::to_string(size.height()));
}

void RigScreen::click(QPoint at)
{
    run("xdotool mousemove " + std::to_string(at.x()) + " " + std::to_string(at.y()) + " click 1");
}

void RigScreen::type(const std::string& text)
{
    // The text goes into the shell line unquoted, so this check must come first; the -- lets it
    // begin with a dash.
    checkTypable(text);
    run("xdotool type --delay 30 -- " + text);
}

void RigScreen::key(const std::string& name)
{
    checkTypable(name);
    run("xdotool key " + name);
}

bool near(const QImage& image, QPoint at, QColor colour, int tolerance)
{
    if (!image.valid(at))
        return false;
    // The tolerance is inclusive and alpha is not compared: with 24, a red of 200 matches 224 but
    // not 225.
    const QColor pixel = image.pixelColor(at);
    return std::abs(pixel.red() - colour.red()) <= tolerance && std::abs(pixel.green() - colour.green()) <= tolerance &&
           std::abs(pixel.blue() - colour.blue()) <= tolerance;
}

}  // namespace LightDmRig
