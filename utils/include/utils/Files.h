#pragma once

// Whole-file helpers, executable lookup, wildcard expansion and the backup-behind-a-symlink
// operations. Failures throw std::runtime_error with untranslated English texts, or the
// std::filesystem::filesystem_error of the failing file-system step.

#include <filesystem>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

// The helpers' failure text: `<what> "<file>" file<purpose>: <reason of error>`, for example
// `Can't open "<path>" file to write: <reason>` or `Can't write "<path>" file: <reason>`.
std::runtime_error fileError(const char* what, const std::filesystem::path& file, const char* purpose, int error);

// The whole content; a failure to read after the open (a directory, an I/O error) throws
// `Can't read "<path>" file: <reason>` instead of handing out a shortened content.
std::string readFileContents(const std::filesystem::path& file);

// Creates missing parent directories and replaces the file whole (a new file in the same
// directory, flushed to disk, renamed over the old one), so a failed write (full disk) leaves
// the old content and never a part of the new; an existing file keeps its mode, owner and group,
// and a link keeps leading to it. A device or a pipe is written in place. Any failure is an error.
void writeFileContents(const std::filesystem::path& file, const std::string& content);

// Only a missing file counts as empty; any other read failure is thrown before anything is written.
void appendFileContents(const std::filesystem::path& file, const std::string& text);

// Searches the absolute directories of PATH, then /usr/sbin/, /sbin/, /usr/bin/, /bin/, for an
// executable regular file of that name.
std::optional<std::string> findExecutable(const std::string& name);

std::vector<std::filesystem::path> globPaths(const std::string& pattern);

// The backup of F is F with the suffix appended to its last component.
void backupFile(const std::filesystem::path& file, const std::string& suffix);
void replaceWithSymlink(const std::filesystem::path& file, const std::string& content, const std::string& suffix);
void restoreFile(const std::filesystem::path& file, const std::string& suffix);
void removeBackup(const std::filesystem::path& file, const std::string& suffix);

// The variable's value, or empty when it is not set.
std::string getEnv(const char* name);

namespace details {
// The directories findExecutable searches, given the value of PATH (null when unset).
std::vector<std::filesystem::path> executableSearchDirectories(const char* pathVariable);
}  // namespace details
