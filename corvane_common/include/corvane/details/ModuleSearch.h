#pragma once

#include <filesystem>
#include <memory>
#include <vector>

namespace kestova::pkcs11 {
class Pkcs11;
}

namespace Corvane::details {

inline constexpr const char* kPkcs11LibraryDirectory = "/opt/ostra/corvane/lib";

// Loads every regular file of the directory (symbolic links followed, no recursion) as a
// PKCS#11 module and keeps, per supported manufacturer, the newest module at or above the
// manufacturer's minimum library version; a file reached twice is loaded once, and of equal
// versions the first found stays. A missing directory or an empty result is reported on the
// standard error stream; other file-system failures throw std::filesystem::filesystem_error.
std::vector<std::shared_ptr<kestova::pkcs11::Pkcs11>> findPkcs11Modules(const std::filesystem::path& directory);

}  // namespace Corvane::details
