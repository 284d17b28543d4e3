#include "corvane/details/ModuleSearch.h"

#include "corvane/Constants.h"
#include "kestova/pkcs11/Exceptions.h"
#include "kestova/pkcs11/Pkcs11.h"

#include <sys/stat.h>

#include <iostream>
#include <map>
#include <set>
#include <string>
#include <string_view>
#include <utility>

namespace Corvane::details {

namespace p11 = kestova::pkcs11;
namespace fs = std::filesystem;

namespace {

using Modules = std::vector<std::shared_ptr<p11::Pkcs11>>;

bool isOlder(const CK_VERSION& version, const CK_VERSION& than)
{
    return std::pair(version.major, version.minor) < std::pair(than.major, than.minor);
}

std::string trimmedManufacturer(const CK_INFO& info)
{
    constexpr std::string_view kSpace = " \t\n\r\f\v";
    std::string_view id(reinterpret_cast<const char*>(info.manufacturerID), sizeof info.manufacturerID);
    const auto first = id.find_first_not_of(kSpace);
    if (first == std::string_view::npos)
        return {};
    id = id.substr(first);
    return std::string(id.substr(0, id.find_last_not_of(kSpace) + 1));
}

// The module kept for one manufacturer and the version a later module must exceed.
struct Choice {
    CK_VERSION version;
    std::shared_ptr<p11::Pkcs11> module;
};

class ModuleSearch {
public:
    ModuleSearch()
    {
        for (const auto& [manufacturer, row] : brandManufacturers)
            choices_.emplace(manufacturer, Choice{row.version, nullptr});
    }

    void consider(const fs::path& file)
    {
        // A symbolic link and its target (or two hard links) are one library to the dynamic
        // loader: a second load would share the first one's initialisation, and releasing
        // either would finalise the module under the other.
        if (!firstVisit(file))
            return;
        try {
            offer(std::make_shared<p11::Pkcs11>(file.string()));
        } catch (const p11::ModuleContractException& broken) {
            // A library that is a module, but one that cannot be used: said, unlike other files.
            std::cerr << "Refused " << broken.what() << std::endl;
        } catch (const std::exception&) {
            // Not a usable module: skipped, the walk goes on.
        }
    }

    Modules result() const
    {
        Modules modules;
        for (const auto& [manufacturer, choice] : choices_) {
            if (choice.module)
                modules.push_back(choice.module);
        }
        return modules;
    }

private:
    bool firstVisit(const fs::path& file)
    {
        struct stat status {};
        if (::stat(file.c_str(), &status) != 0)
            return false;
        return visited_.emplace(status.st_dev, status.st_ino).second;
    }

    void offer(std::shared_ptr<p11::Pkcs11> module)
    {
        if (!module->isInitialized())
            return;
        CK_INFO info{};
        module->functions().C_GetInfo(&info);
        const auto found = choices_.find(trimmedManufacturer(info));
        if (found == choices_.end())
            return;
        Choice& choice = found->second;
        if (isOlder(info.libraryVersion, choice.version))
            return;
        if (choice.module && !isOlder(choice.version, info.libraryVersion))
            return;
        choice = Choice{info.libraryVersion, std::move(module)};
    }

    std::map<std::string, Choice> choices_;
    std::set<std::pair<dev_t, ino_t>> visited_;
};

}  // namespace

Modules findPkcs11Modules(const fs::path& directory)
{
    if (!fs::is_directory(directory)) {
        std::cerr << "Can't find library directory: " << directory.string() << std::endl;
        return {};
    }
    ModuleSearch search;
    for (const fs::directory_entry& entry : fs::directory_iterator(directory)) {
        if (entry.is_regular_file())
            search.consider(entry.path());
    }
    Modules modules = search.result();
    if (modules.empty())
        std::cerr << "No valid PKCS11 library found here: " << directory.string() << std::endl;
    return modules;
}

}  // namespace Corvane::details
