/*
 * Keeps token texts as files in one directory and tells changes made there by others from the
 * module's own. open() has to succeed first, because the other paths are built from the directory
 * it finds. save() remembers the text it wrote for each slot, and outsideChange() compares the
 * file with that memory. A watcher thread sleeps on two descriptors, inotify for file changes and
 * an eventfd for the stop request, and passes events on token files to the handler.
 */
#include "StateDirectory.h"

#include <dlfcn.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <unistd.h>

#include <nlohmann/json.hpp>

#include <cerrno>
#include <fstream>
#include <iostream>
#include <sstream>

namespace TestToken {
namespace {

namespace fs = std::filesystem;

// Token files are named "<slot>.json"; everything else in the directory is ignored.
std::optional<CK_SLOT_ID> slotOfFileName(const std::string& name) {
    const std::string suffix = ".json";
    // One to six characters may precede the suffix, so stoul below neither gets an empty string
    // nor overflows: "12.json" gives 12, "1234567.json" is refused.
    if (name.size() <= suffix.size() || name.size() > suffix.size() + 6) return std::nullopt;
    if (name.compare(name.size() - suffix.size(), suffix.size(), suffix) != 0) return std::nullopt;
    std::string digits = name.substr(0, name.size() - suffix.size());
    // "module.json" passes both tests above and is turned away here.
    if (digits.find_first_not_of("0123456789") != std::string::npos) return std::nullopt;
    return std::stoul(digits);
}

std::optional<std::string> readFile(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) return std::nullopt;
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

fs::path ownModulePath() {
    Dl_info info{};
    // Looking up an address inside this code yields the file of the module itself, not of the
    // program that loaded it.
    if (dladdr(reinterpret_cast<void*>(&ownModulePath), &info) == 0 || !info.dli_fname) return {};
    return info.dli_fname;
}

}  // namespace

bool StateDirectory::open() {
    directory_.clear();
    fs::path module = ownModulePath();
    if (module.empty()) return false;
    std::ifstream pointer(module.string() + ".state");
    std::string line;
    if (!pointer || !std::getline(pointer, line) || line.empty()) return false;
    directory_ = line;
    return true;
}

std::optional<CK_ULONG> StateDirectory::slotCount() const {
    auto text = readFile(directory_ / "module.json");
    if (!text) return std::nullopt;
    // With exceptions off, malformed text gives a discarded value instead of a throw.
    auto json = nlohmann::json::parse(*text, nullptr, false);
    if (json.is_discarded() || !json.contains("slots")) return std::nullopt;
    return json["slots"].get<CK_ULONG>();
}

std::map<CK_SLOT_ID, std::string> StateDirectory::readTokens() const {
    std::map<CK_SLOT_ID, std::string> tokens;
    std::error_code error;
    for (const auto& entry : fs::directory_iterator(directory_, error)) {
        auto slot = slotOfFileName(entry.path().filename().string());
        if (!slot) continue;
        if (auto text = readFile(entry.path())) tokens[*slot] = *text;
    }
    if (error) std::cerr << "p11-test-token: cannot read " << directory_ << ": " << error.message() << "\n";
    return tokens;
}

void StateDirectory::save(CK_SLOT_ID slot, const std::string& text) {
    fs::path target = directory_ / (std::to_string(slot) + ".json");
    // Renaming within one directory replaces the target in one step, so readers never see half a
    // file. Neither the dot nor the ".tmp" ending passes slotOfFileName(), so the watcher ignores
    // this name.
    fs::path temporary = directory_ / ("." + std::to_string(slot) + ".json.tmp");
    struct stat old{};
    // A replaced file keeps its permissions; a new one is for the owner only.
    mode_t mode = ::stat(target.c_str(), &old) == 0 ? old.st_mode & 07777 : 0600;
    {
        std::ofstream out(temporary, std::ios::binary | std::ios::trunc);
        out << text;
        if (!out.flush()) {
            std::cerr << "p11-test-token: cannot write " << temporary << "\n";
            return;
        }
    }
    ::chmod(temporary.c_str(), mode);
    ownWrites_[slot] = text;
    std::error_code error;
    fs::rename(temporary, target, error);
    if (error) std::cerr << "p11-test-token: cannot replace " << target << ": " << error.message() << "\n";
}

std::optional<std::optional<std::string>> StateDirectory::outsideChange(CK_SLOT_ID slot) const {
    auto text = readFile(directory_ / (std::to_string(slot) + ".json"));
    auto own = ownWrites_.find(slot);
    if (text && own != ownWrites_.end() && own->second == *text) return std::nullopt;
    // The text is wrapped even when absent: a missing file gives a result that holds nothing,
    // unlike the nullopt above.
    return text;
}

void StateDirectory::startWatching(ChangeHandler handler) {
    // Assigning to a thread that is still joinable would end the process.
    stop();
    int inotifyFd = inotify_init1(IN_CLOEXEC | IN_NONBLOCK);
    if (inotifyFd < 0 || inotify_add_watch(inotifyFd, directory_.c_str(),
                                           IN_CLOSE_WRITE | IN_MOVED_TO | IN_DELETE | IN_MOVED_FROM) < 0) {
        std::cerr << "p11-test-token: cannot watch " << directory_ << "\n";
        if (inotifyFd >= 0) ::close(inotifyFd);
        return;
    }
    handler_ = std::move(handler);
    stopFd_ = eventfd(0, EFD_CLOEXEC);
    // The handler is set before the thread starts. The thread closes inotifyFd itself, while
    // stopFd stays with stop().
    watcher_ = std::thread([this, inotifyFd, stopFd = stopFd_] { watch(inotifyFd, stopFd); });
}

void StateDirectory::stop() {
    if (!watcher_.joinable()) return;
    uint64_t one = 1;
    if (::write(stopFd_, &one, sizeof one) < 0) std::cerr << "p11-test-token: cannot stop the watcher\n";
    // Joining comes before closing, so the descriptor is not closed under a running poll. The
    // handler must not call stop(), as the thread would then join itself.
    watcher_.join();
    ::close(stopFd_);
    stopFd_ = -1;
}

void StateDirectory::watch(int inotifyFd, int stopFd) {
    alignas(inotify_event) char buffer[4096];
    pollfd fds[2] = {{inotifyFd, POLLIN, 0}, {stopFd, POLLIN, 0}};
    for (;;) {
        if (::poll(fds, 2, -1) < 0) {
            if (errno == EINTR) continue;
            break;
        }
        // A stop request wins over file events that are still waiting.
        if (fds[1].revents & POLLIN) break;
        ssize_t length = ::read(inotifyFd, buffer, sizeof buffer);
        // A failed read returns -1 and skips this loop.
        for (ssize_t offset = 0; offset < length;) {
            auto* event = reinterpret_cast<const inotify_event*>(buffer + offset);
            if (event->len > 0) handleEvent(*event);
            // Events vary in size; len counts the name with its padding.
            offset += sizeof(inotify_event) + event->len;
        }
    }
    ::close(inotifyFd);
}

void StateDirectory::handleEvent(const inotify_event& event) {
    if (auto slot = slotOfFileName(event.name)) handler_(*slot, (event.mask & (IN_DELETE | IN_MOVED_FROM)) != 0);
}

}  // namespace TestToken
