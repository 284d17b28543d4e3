#pragma once

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <utility>
#include <vector>

// Compiles a Russian catalogue of the product's text domain into DIR/ru_RU/LC_MESSAGES with
// msgfmt; returns false when msgfmt is missing.
inline bool makeRussianCatalogue(const std::filesystem::path& dir,
                                 const std::vector<std::pair<std::string, std::string>>& entries)
{
    const std::filesystem::path messages = dir / "ru_RU" / "LC_MESSAGES";
    std::filesystem::create_directories(messages);
    std::ofstream po(dir / "kestova.po");
    po << "msgid \"\"\nmsgstr \"Content-Type: text/plain; charset=UTF-8\\n\"\n\n";
    for (const auto& [id, text] : entries)
        po << "msgid \"" << id << "\"\nmsgstr \"" << text << "\"\n\n";
    po.close();
    const std::string command = "msgfmt -o '" + (messages / "kestova.mo").string() + "' '" +
                                (dir / "kestova.po").string() + "' 2>/dev/null";
    return std::system(command.c_str()) == 0;
}
