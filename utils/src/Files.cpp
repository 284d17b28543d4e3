/*
 * Reads, writes, finds, backs up and restores files; failed reads and in-place writes throw with
 * the errno text. Whole-content writes meet in writeFileContents, which either writes in place or
 * replaces the file, and both appending and replaceWithSymlink go through it. The backup functions
 * share no state: each derives the backup's path from the file and the suffix, so a caller must
 * pass the same suffix to all of them.
 */
#include "utils/Files.h"

#include "AtomicFile.h"

#include <glob.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <sstream>
#include <stdexcept>

namespace fs = std::filesystem;

// The error number comes as an argument because errno may change while the message is built. The
// purpose brings its own leading space: "Can't open", /a, " to read" and ENOENT give: Can't open
// "/a" file to read: No such file or directory.
std::runtime_error fileError(const char* what, const fs::path& file, const char* purpose, int error)
{
    return std::runtime_error(std::string(what) + " \"" + file.string() + "\" file" + purpose + ": " +
                              std::strerror(error));
}

namespace {

// Empty optional only when the file does not exist; every other failure throws.
std::optional<std::string> readIfPresent(const fs::path& file, bool missingIsAbsent)
{
    // Cleared first, or a stale ENOENT could pass for a missing file.
    errno = 0;
    std::ifstream in(file, std::ios::in | std::ios::binary);
    if (in.fail()) {
        const int error = errno;
        if (missingIsAbsent && error == ENOENT)
            return std::nullopt;
        throw fileError("Can't open", file, " to read", error);
    }
    // Read by blocks: copying the stream buffer whole would report a failed read (a directory,
    // an I/O error) as an empty or shortened content.
    std::string content;
    char block[4096];
    errno = 0;
    // The last block is usually short: read() then reports failure, yet gcount() still tells what
    // arrived. A file of 5000 bytes appends 4096, then 904, and the third pass gets 0 and ends.
    while (in.read(block, sizeof block) || in.gcount() > 0)
        content.append(block, static_cast<std::size_t>(in.gcount()));
    if (in.bad())
        throw fileError("Can't read", file, "", errno);
    return content;
}

fs::path withSuffix(const fs::path& file, const std::string& suffix)
{
    fs::path backup = file;
    backup += suffix;
    return backup;
}

// symlink_status looks at the link itself, so a dangling link counts too.
bool isSymlink(const fs::path& file) { return fs::is_symlink(fs::symlink_status(file)); }

// The target text is copied as it stands, so a relative one stays valid only if both paths share a
// directory, as a file and its backup do.
void copySymlink(const fs::path& from, const fs::path& to) { fs::create_symlink(fs::read_symlink(from), to); }

// A device or a pipe has no content to replace: renaming a new file over it would remove it.
bool isDeviceOrPipe(const fs::path& file)
{
    std::error_code error;
    const fs::file_status status = fs::status(file, error);
    // Links are followed, so a link to a device counts as one. A missing file gives false and is
    // then created by replacement.
    return !error && fs::exists(status) && !fs::is_regular_file(status) && !fs::is_directory(status);
}

void writeInPlace(const fs::path& file, const std::string& content)
{
    errno = 0;
    std::ofstream out(file, std::ios::out | std::ios::binary);
    if (out.fail())
        throw fileError("Can't open", file, " to write", errno);
    out.write(content.data(), static_cast<std::streamsize>(content.size()));
    // Pushes the buffered bytes out now, so that a full disk shows up as a failure here.
    out.flush();
    if (out.fail())
        throw fileError("Can't write", file, "", errno);
    out.close();
    if (out.fail())
        throw fileError("Can't write", file, "", errno);
}

bool isExecutableFile(const fs::path& candidate)
{
    // The type is checked as well because directories usually pass X_OK too.
    return fs::is_regular_file(fs::status(candidate)) && ::access(candidate.c_str(), X_OK) == 0;
}

}  // namespace

// With false, a missing file throws as well, so the optional dereferenced here is never empty.
std::string readFileContents(const fs::path& file) { return *readIfPresent(file, false); }

void writeFileContents(const fs::path& file, const std::string& content)
{
    if (isDeviceOrPipe(file))
        writeInPlace(file, content);
    else
        replaceFileContents(file, content);
}

// The old content is read completely before anything is written: a missing file counts as empty,
// and an unreadable one throws and stays untouched.
void appendFileContents(const fs::path& file, const std::string& text)
{
    const std::string old = readIfPresent(file, true).value_or(std::string());
    writeFileContents(file, old + text);
}

namespace details {

// PATH keeps its order and comes before the fixed directories, which also serve when PATH is
// unset. "/opt/bin::bin" gives /opt/bin and then the four fixed ones.
std::vector<fs::path> executableSearchDirectories(const char* pathVariable)
{
    std::vector<fs::path> directories;
    if (pathVariable) {
        std::istringstream entries{std::string(pathVariable)};
        std::string entry;
        // Empty and relative entries would search the current directory: skip them.
        while (std::getline(entries, entry, ':'))
            if (fs::path(entry).is_absolute())
                directories.emplace_back(entry);
    }
    for (const char* fixed : {"/usr/sbin/", "/sbin/", "/usr/bin/", "/bin/"})
        directories.emplace_back(fixed);
    return directories;
}

}  // namespace details

std::optional<std::string> findExecutable(const std::string& name)
{
    for (const fs::path& directory : details::executableSearchDirectories(std::getenv("PATH"))) {
        const fs::path candidate = directory / name;
        if (isExecutableFile(candidate))
            return candidate.string();
    }
    return std::nullopt;
}

std::vector<fs::path> globPaths(const std::string& pattern)
{
    glob_t found{};
    const int result = ::glob(pattern.c_str(), 0, nullptr, &found);
    if (result == GLOB_NOMATCH) {
        ::globfree(&found);
        return {};
    }
    if (result != 0) {
        ::globfree(&found);
        throw std::runtime_error("glob() failed");
    }
    // Copies the names, since globfree releases glob's own strings.
    std::vector<fs::path> paths(found.gl_pathv, found.gl_pathv + found.gl_pathc);
    ::globfree(&found);
    return paths;
}

// A link is backed up as a link, not as its target's content. A missing file leaves no backup, and
// an existing backup makes the copy throw instead of being overwritten.
void backupFile(const fs::path& file, const std::string& suffix)
{
    const fs::path backup = withSuffix(file, suffix);
    if (isSymlink(file))
        copySymlink(file, backup);
    else if (fs::is_regular_file(file))
        fs::copy_file(file, backup);
}

void replaceWithSymlink(const fs::path& file, const std::string& content, const std::string& suffix)
{
    const fs::path backup = withSuffix(file, suffix);
    // The content is in place before the old file goes, so the link created last has a target. For
    // "conf/a" and ".bak" the link holds "a.bak".
    writeFileContents(backup, content);
    fs::remove(file);
    // A relative target resolves from the link's own directory, where the backup lies.
    fs::create_symlink(file.is_absolute() ? backup : backup.filename(), file);
}

// Without a backup, a symlink at the file's place is removed and anything else stays.
void restoreFile(const fs::path& file, const std::string& suffix)
{
    const fs::path backup = withSuffix(file, suffix);
    const bool backupIsLink = isSymlink(backup);
    if (backupIsLink || fs::is_regular_file(backup)) {
        // The file may be a link to this very backup, as replaceWithSymlink leaves it; copying
        // without removing it first would have the backup as both source and destination.
        fs::remove(file);
        if (backupIsLink)
            copySymlink(backup, file);
        else
            fs::copy(backup, file, fs::copy_options::overwrite_existing);
        fs::remove(backup);
    } else if (isSymlink(file)) {
        fs::remove(file);
    }
}

void removeBackup(const fs::path& file, const std::string& suffix) { fs::remove(withSuffix(file, suffix)); }

std::string getEnv(const char* name)
{
    const char* value = std::getenv(name);
    return value ? std::string(value) : std::string();
}
