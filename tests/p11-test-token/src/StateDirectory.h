// Tokens kept as files, for test runs that control the module from outside its process.
//
// The module looks for "<its own file>.state" beside itself; its first line names a directory
// in which "<slot>.json" files are the tokens present. Adding, replacing or deleting such a
// file inserts, replaces or removes the token (watched with inotify); the module writes back
// every change of counters, PINs and objects.
#pragma once

#include "Pkcs11.h"

#include <sys/inotify.h>

#include <atomic>
#include <filesystem>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <thread>

namespace TestToken {

class StateDirectory {
public:
    // Called from the watcher thread with the slot whose file was written, replaced or deleted,
    // and whether the file went away (deleted or moved out).
    using ChangeHandler = std::function<void(CK_SLOT_ID, bool wentAway)>;

    StateDirectory() = default;
    ~StateDirectory() { stop(); }
    StateDirectory(const StateDirectory&) = delete;
    StateDirectory& operator=(const StateDirectory&) = delete;

    // Finds the directory through the file beside the module; false when there is none.
    bool open();
    bool active() const { return !directory_.empty(); }

    std::optional<CK_ULONG> slotCount() const;
    std::map<CK_SLOT_ID, std::string> readTokens() const;
    void save(CK_SLOT_ID slot, const std::string& text);
    // The slot's file as it is now, unless it holds what this module itself wrote last: none
    // for no change, an empty text for a deleted file. Called under the module's mutex, like
    // save, so that a notice of an earlier own write, handled late, finds the latest one.
    std::optional<std::optional<std::string>> outsideChange(CK_SLOT_ID slot) const;
    // A file that went away takes the module's last write with it: when it comes back, whatever
    // it holds, it is a token put in. Called under the module's mutex, like save.
    void forgetOwnWrite(CK_SLOT_ID slot) { ownWrites_.erase(slot); }

    void startWatching(ChangeHandler handler);
    void stop();

private:
    void watch(int inotifyFd, int stopFd);
    void handleEvent(const inotify_event& event);

    std::filesystem::path directory_;
    std::map<CK_SLOT_ID, std::string> ownWrites_;
    ChangeHandler handler_;
    std::thread watcher_;
    int stopFd_ = -1;
};

}  // namespace TestToken
