#include "SystemFiles.h"

#include <fstream>
#include <sstream>
#include <stdexcept>
#include <vector>

#include <pwd.h>
#include <unistd.h>

namespace LightDmRig {

namespace fs = std::filesystem;

SystemFiles::SystemFiles(fs::path manifest) : lock_(systemPathsLockFile), manifest_(std::move(manifest)) {}

SystemFiles::~SystemFiles() { removeListed(manifest_); }

void SystemFiles::record(const char* kind, const fs::path& path)
{
    std::ofstream(manifest_, std::ios::app) << kind << ' ' << path.string() << '\n';
}

void SystemFiles::makeParents(const fs::path& directory)
{
    if (fs::exists(directory))
        return;
    makeParents(directory.parent_path());
    fs::create_directory(directory);
    fs::permissions(directory, fs::perms(0755));
    record("directory", directory);
}

void SystemFiles::claim(const fs::path& target)
{
    if (fs::exists(fs::symlink_status(target)))
        throw std::runtime_error(target.string() + " exists and was not placed by the rig");
    makeParents(target.parent_path());
    record("file", target);
}

void SystemFiles::write(const fs::path& target, const std::string& content)
{
    claim(target);
    std::ofstream(target) << content;
    fs::permissions(target, fs::perms(0644));
}

void SystemFiles::copy(const fs::path& source, const fs::path& target)
{
    claim(target);
    fs::copy_file(source, target);
    fs::permissions(target, fs::perms(0644));
}

void SystemFiles::makeWritableDirectory(const fs::path& directory, const char* user)
{
    if (fs::exists(fs::symlink_status(directory)))
        throw std::runtime_error(directory.string() + " exists and was not made by the rig");
    makeParents(directory.parent_path());
    fs::create_directory(directory);
    record("written", directory);
    const passwd* entry = getpwnam(user);
    if (!entry || chown(directory.c_str(), entry->pw_uid, entry->pw_gid) != 0)
        throw std::runtime_error("cannot hand " + directory.string() + " to " + user);
}

void SystemFiles::removeListed(const fs::path& manifest)
{
    std::vector<std::pair<std::string, fs::path>> entries;
    std::ifstream in(manifest);
    for (std::string kind, path; in >> kind && std::getline(in >> std::ws, path);)
        entries.emplace_back(kind, path);
    std::error_code ignored;
    // Latest first: a directory goes after what was placed in it.
    for (auto entry = entries.rbegin(); entry != entries.rend(); ++entry) {
        const auto& [kind, path] = *entry;
        if (kind == "file")
            fs::remove(path, ignored);
        else if (kind == "written")
            fs::remove_all(path, ignored);
        else if (kind == "directory" && fs::is_empty(path, ignored))
            fs::remove(path, ignored);
    }
    fs::remove(manifest, ignored);
}

}  // namespace LightDmRig
