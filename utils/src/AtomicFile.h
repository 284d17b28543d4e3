#pragma once

#include <filesystem>
#include <string>

// Replaces the file's content so that it is never seen empty or half-written: the content
// goes to a new file in the same directory, which is flushed to disk and then renamed over
// the old one. Missing parent directories are created; an existing file keeps its mode, owner
// and group. A link is followed and stays: the file it leads to is replaced.
// Throws std::runtime_error (or the file-system error of the directory creation) and leaves
// the old file untouched on any failure.
void replaceFileContents(const std::filesystem::path& file, const std::string& content);
