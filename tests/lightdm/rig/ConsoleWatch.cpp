/*
 * Records the changes of the active VT, seen by a background thread or by a call to moves(); both
 * go through look(), which compares with the last VT under the mutex.
 */
#include "ConsoleWatch.h"

#include <chrono>
#include <fstream>
#include <iostream>

namespace LightDmRig {

namespace {

std::string activeVt(const std::filesystem::path& file)
{
    std::string vt;
    std::ifstream(file) >> vt;
    return vt;
}

}  // namespace

ConsoleWatch::ConsoleWatch(std::filesystem::path activeVtFile)
    : file_(std::move(activeVtFile)), first_(activeVt(file_)), last_(first_)
{
    if (!available()) {
        std::cerr << "note: the machine tells no active VT (" << file_ << "): the console is not watched\n";
        return;
    }
    // A switch to another VT and back between two looks would go unseen: look often.
    poller_ = std::jthread([this](std::stop_token stop) {
        while (!stop.stop_requested()) {
            look();
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
    });
}

// The thread is the last member, so it is stopped and joined before the mutex and strings it uses
// are destroyed.
ConsoleWatch::~ConsoleWatch() = default;

void ConsoleWatch::look()
{
    const std::string vt = activeVt(file_);
    const std::lock_guard guard(mutex_);
    // A failed read gives an empty string, which counts as no move.
    if (!vt.empty() && vt != last_) {
        moves_.push_back(vt);
        last_ = vt;
    }
}

std::string ConsoleWatch::moves()
{
    // Done before locking, as look() takes the same non-recursive mutex.
    if (available())
        look();
    const std::lock_guard guard(mutex_);
    if (moves_.empty())
        return {};
    std::string text = first_;
    for (const std::string& vt : moves_)
        text += " -> " + vt;
    return text;
}

}  // namespace LightDmRig
