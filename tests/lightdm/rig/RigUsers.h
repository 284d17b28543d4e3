#pragma once

#include <string>
#include <vector>

namespace LightDmRig {

// Test users carry this comment, so that the rig only ever removes users that it added.
inline constexpr const char* rigUserMarker = "corvane lightdm rig";

// Adds a marked user with a home directory and /bin/sh; a marked user that is left over is
// kept, an unmarked user of that name throws.
void addRigUser(const std::string& name);
// Removes every marked user with its home directory.
void removeRigUsers();
std::vector<std::string> rigUsers();

}  // namespace LightDmRig
