#include "RigUsers.h"

#include <cstdlib>
#include <filesystem>
#include <stdexcept>

#include <pwd.h>

namespace LightDmRig {

namespace {

bool isRigUser(const passwd& entry) { return entry.pw_gecos && std::string(entry.pw_gecos) == rigUserMarker; }

// Names come from the tests' own tables: letters, digits and dashes only.
void checkName(const std::string& name)
{
    if (name.empty() || name.find_first_not_of("abcdefghijklmnopqrstuvwxyz0123456789-") != std::string::npos)
        throw std::invalid_argument("unusable test user name: " + name);
}

}  // namespace

void addRigUser(const std::string& name)
{
    checkName(name);
    if (const passwd* entry = getpwnam(name.c_str())) {
        if (isRigUser(*entry))
            return;
        throw std::runtime_error("user " + name + " exists and was not added by the rig");
    }
    const std::string command = "useradd -m -s /bin/sh -c '" + std::string(rigUserMarker) + "' " + name;
    if (std::system(command.c_str()) != 0)
        throw std::runtime_error("useradd failed for " + name);
}

std::vector<std::string> rigUsers()
{
    std::vector<std::string> names;
    setpwent();
    while (const passwd* entry = getpwent())
        if (isRigUser(*entry))
            names.emplace_back(entry->pw_name);
    endpwent();
    return names;
}

void removeRigUsers()
{
    for (const std::string& name : rigUsers()) {
        checkName(name);
        const std::string command = "userdel -r -f " + name + " 2>/dev/null";
        std::system(command.c_str());
        // LightDM's per-user data directory, made when the user logged in.
        std::error_code ignored;
        std::filesystem::remove_all(std::filesystem::path("/var/lib/lightdm-data") / name, ignored);
    }
}

}  // namespace LightDmRig
