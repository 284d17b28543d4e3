#pragma once

#include "LightDmRig.h"

#include <filesystem>
#include <string>
#include <utility>
#include <vector>

namespace LightDmRig {

// The lock that the demo seat (scripts/run-greeter) holds while it uses the suite's system
// paths; the rig holds it too while it has made mount points there.
inline constexpr const char* systemPathsLockFile = "/run/corvane-demo-seat.lock";

// Where the greeter reads the product's configuration, keeps its data, and finds its libraries
// and catalogues.
inline const std::filesystem::path productDirectories[] = {"/etc/corvane", "/var/corvane", "/opt/ostra/corvane"};

// A directory of the rig's mounted over a system path in LightDM's namespace.
struct Bind {
    std::filesystem::path source;
    std::filesystem::path target;
};

// The product's files for the real greeter, at the suite's system paths as LightDM's namespace
// shows them: they are written into a private tree of the rig's whose product directories are
// bound over the system ones there, so that a product installed on the machine is neither
// touched nor seen. Where such a directory does not exist on the machine, an empty one is made
// as the mount point, listed in a manifest in the rig's directory, and removed after (by the
// clean-up after a killed test).
class SystemFiles {
public:
    SystemFiles(std::filesystem::path privateRoot, std::filesystem::path manifest);
    ~SystemFiles();
    SystemFiles(const SystemFiles&) = delete;
    SystemFiles& operator=(const SystemFiles&) = delete;

    // The targets are system paths in one of the product's directories.
    void write(const std::filesystem::path& target, const std::string& content);
    void copy(const std::filesystem::path& source, const std::filesystem::path& target);
    // A directory that a program of the rig writes into as the user.
    void makeWritableDirectory(const std::filesystem::path& directory, const char* user);
    // Where the private tree holds the system path.
    std::filesystem::path privatePath(const std::filesystem::path& target) const;
    // The product's directories of the private tree over the system ones, their mount points made.
    std::vector<Bind> binds();

    // Removes the mount points that the manifest lists, when they are still empty.
    static void removeListed(const std::filesystem::path& manifest);

private:
    void makeMountPoint(const std::filesystem::path& directory);
    std::filesystem::path claim(const std::filesystem::path& target);

    RigLock lock_;
    std::filesystem::path root_;
    std::filesystem::path manifest_;
};

}  // namespace LightDmRig
