/*
 * Builds a private tree of the product's directories and the empty mount points it is bound over.
 * Files are placed through claim, which checks the target and refuses a second use; binds then
 * completes the tree and makes the directories the machine lacks, noting each in the manifest. The
 * destructor removes them by that list while the lock member still exists.
 */
#include "SystemFiles.h"

#include <algorithm>
#include <fstream>
#include <stdexcept>

#include <pwd.h>
#include <unistd.h>

namespace LightDmRig {

namespace fs = std::filesystem;

namespace {

// Normalising comes first so that dots cannot lead out: /etc/corvane/../passwd becomes
// /etc/passwd, which is ../passwd from /etc/corvane, hence outside.
bool within(const fs::path& path, const fs::path& directory)
{
    const fs::path relative = path.lexically_normal().lexically_relative(directory);
    return !relative.empty() && *relative.begin() != "..";
}

void makeDirectories(const fs::path& directory)
{
    fs::create_directories(directory);
    fs::permissions(directory, fs::perms(0755));
}

}  // namespace

SystemFiles::SystemFiles(fs::path privateRoot, fs::path manifest)
    : lock_(systemPathsLockFile), root_(std::move(privateRoot)), manifest_(std::move(manifest))
{
}

SystemFiles::~SystemFiles() { removeListed(manifest_); }

// The leading slash has to go, since joining an absolute path would discard root_.
fs::path SystemFiles::privatePath(const fs::path& target) const { return root_ / target.relative_path(); }

fs::path SystemFiles::claim(const fs::path& target)
{
    const auto inProduct = [&](const fs::path& directory) { return target == directory || within(target, directory); };
    if (!target.is_absolute() || std::none_of(std::begin(productDirectories), std::end(productDirectories), inProduct))
        throw std::invalid_argument(target.string() + " is not in one of the product's directories");
    const fs::path path = privatePath(target);
    // symlink_status does not follow links, so a dangling link counts as placed too.
    if (fs::exists(fs::symlink_status(path)))
        throw std::runtime_error(target.string() + " was placed already");
    makeDirectories(path.parent_path());
    return path;
}

void SystemFiles::write(const fs::path& target, const std::string& content)
{
    const fs::path path = claim(target);
    std::ofstream(path) << content;
    fs::permissions(path, fs::perms(0644));
}

void SystemFiles::copy(const fs::path& source, const fs::path& target)
{
    const fs::path path = claim(target);
    fs::copy_file(source, path);
    fs::permissions(path, fs::perms(0644));
}

void SystemFiles::makeWritableDirectory(const fs::path& directory, const char* user)
{
    const fs::path path = claim(directory);
    fs::create_directory(path);
    const passwd* entry = getpwnam(user);
    if (!entry || chown(path.c_str(), entry->pw_uid, entry->pw_gid) != 0)
        throw std::runtime_error("cannot hand " + path.string() + " to " + user);
}

void SystemFiles::makeMountPoint(const fs::path& directory)
{
    if (fs::exists(directory))
        return;
    // Parents come first, up to one that exists: if only /opt is there, /opt/ostra is listed and
    // made before /opt/ostra/corvane.
    makeMountPoint(directory.parent_path());
    // Listed first: a clean-up after a kill right now still finds it.
    std::ofstream(manifest_, std::ios::app) << directory.string() << '\n';
    fs::create_directory(directory);
    fs::permissions(directory, fs::perms(0755));
}

std::vector<Bind> SystemFiles::binds()
{
    std::vector<Bind> binds;
    for (const fs::path& directory : productDirectories) {
        const fs::path source = privatePath(directory);
        // A directory with nothing placed in it is made all the same, so that it hides an
        // installed product's; one already there keeps its owner and mode.
        if (!fs::exists(source))
            makeDirectories(source);
        makeMountPoint(directory);
        binds.push_back({source, directory});
    }
    return binds;
}

void SystemFiles::removeListed(const fs::path& manifest)
{
    std::vector<fs::path> directories;
    std::ifstream in(manifest);
    for (std::string path; std::getline(in, path);)
        directories.emplace_back(path);
    // The destructor calls this, so errors must not throw. is_empty gives false for a directory
    // that was listed but never made, which skips it.
    std::error_code ignored;
    // Latest first: a directory goes after the ones made in it. One that holds something is
    // not the rig's empty mount point any more.
    for (auto directory = directories.rbegin(); directory != directories.rend(); ++directory)
        if (fs::is_empty(*directory, ignored))
            fs::remove(*directory, ignored);
    // The list goes last, so that a clean-up broken off midway can be run again from it.
    fs::remove(manifest, ignored);
}

}  // namespace LightDmRig
