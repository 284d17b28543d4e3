#pragma once

#include "LightDmRig.h"

#include <filesystem>
#include <string>

namespace LightDmRig {

// The lock that the demo seat (scripts/run-greeter) holds while it owns the suite's system
// paths; the rig holds it too while its files are there.
inline constexpr const char* systemPathsLockFile = "/run/corvane-demo-seat.lock";

// Files that the rig places at the suite's fixed system paths (library, configuration and data
// directories), where the real greeter reads them. It never replaces a file that exists. Each
// file and directory it makes is listed in a manifest in the rig's directory, so that it, or the
// clean-up after a killed test, removes exactly those.
class SystemFiles {
public:
    explicit SystemFiles(std::filesystem::path manifest);
    ~SystemFiles();
    SystemFiles(const SystemFiles&) = delete;
    SystemFiles& operator=(const SystemFiles&) = delete;

    void write(const std::filesystem::path& target, const std::string& content);
    void copy(const std::filesystem::path& source, const std::filesystem::path& target);
    // A directory that a program of the rig writes into as the user: removed with its content.
    void makeWritableDirectory(const std::filesystem::path& directory, const char* user);

    // Removes what the manifest lists: files, written directories with what they hold, and the
    // parent directories made for them when they are empty.
    static void removeListed(const std::filesystem::path& manifest);

private:
    void makeParents(const std::filesystem::path& directory);
    void claim(const std::filesystem::path& target);
    void record(const char* kind, const std::filesystem::path& path);

    RigLock lock_;
    std::filesystem::path manifest_;
};

}  // namespace LightDmRig
