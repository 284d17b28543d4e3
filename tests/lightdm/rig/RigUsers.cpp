#include "RigUsers.h"

#include "testsupport/MarkedUsers.h"

#include <filesystem>

namespace LightDmRig {

void addRigUser(const std::string& name) { TestSupport::addMarkedUser(name, rigUserMarker); }

std::vector<std::string> rigUsers() { return TestSupport::markedUsers(rigUserMarker); }

void removeRigUsers()
{
    for (const std::string& name : rigUsers()) {
        TestSupport::removeMarkedUser(name, rigUserMarker, true);
        // LightDM's per-user data directory, made when the user logged in.
        std::error_code ignored;
        std::filesystem::remove_all(std::filesystem::path("/var/lib/lightdm-data") / name, ignored);
    }
}

}  // namespace LightDmRig
