/*
 * Runs findPkcs11Modules on temporary directories filled with real shared libraries: builds of a
 * test token that differ in maker and version, plus SoftHSM2. Each test places links or copies,
 * calls search(), which also captures what is printed on standard error, and compares the kept
 * modules and the exact message. For files reachable under two names, the test opens the same
 * library itself and reads its call log, to see how often it was initialised and finalised.
 */
#include "corvane/details/ModuleSearch.h"

#include "kestova/pkcs11/Pkcs11.h"
#include "p11testtoken/p11_test_token.h"
#include "softhsm/SoftHsmFixture.h"
#include "testsupport/TempDir.h"

#include <gtest/gtest.h>

#include <dlfcn.h>

#include <algorithm>
#include <fstream>
#include <map>
#include <set>
#include <string>
#include <vector>

namespace {

namespace fs = std::filesystem;
namespace p11 = kestova::pkcs11;
using Corvane::details::findPkcs11Modules;
using Names = std::set<std::string>;

// Module files by the name their link gets in a search directory.
const std::map<std::string, fs::path> kModules{
    {"kestova_2_13", P11_TEST_TOKEN_KESTOVA_2_13}, {"kestova_2_14", P11_TEST_TOKEN_KESTOVA_2_14},
    {"kestova_2_20", P11_TEST_TOKEN_KESTOVA},      {"kestova_3_0", P11_TEST_TOKEN_KESTOVA_3_0},
    {"jacarta_2_7", P11_TEST_TOKEN_JACARTA_2_7},   {"jacarta_2_8", P11_TEST_TOKEN_JACARTA},
    {"other", P11_TEST_TOKEN_OTHER},               {"no_list", P11_TEST_TOKEN_NO_LIST},
    {"softhsm", SoftHsm::Fixture::kLibrary},
};

// A search directory that also holds what is no module: a sub-directory, a text file and a
// link to nothing.
class SearchDirectory {
public:
    SearchDirectory()
    {
        fs::create_directory(dir_ / "subdirectory");
        std::ofstream(dir_ / "readme.txt") << "not a module\n";
        // Creating a link does not require its target, so this one dangles on purpose.
        fs::create_symlink(dir_ / "missing.so", dir_ / "broken.so");
    }

    // An unknown name makes at() throw, so a slip in a case table fails loudly. The links get no
    // .so extension, and the cases still expect them to be found by their contents.
    void link(const std::string& name) { fs::create_symlink(kModules.at(name), dir_ / name); }
    const fs::path& path() const { return dir_.path(); }
    fs::path operator/(const std::string& name) const { return dir_ / name; }

private:
    TestSupport::TempDir dir_;
};

struct SearchResult {
    // The shared pointers keep the libraries loaded while a test inspects them.
    std::vector<std::shared_ptr<p11::Pkcs11>> modules;
    std::string messages;
};

SearchResult search(const fs::path& directory)
{
    testing::internal::CaptureStderr();
    SearchResult result;
    result.modules = findPkcs11Modules(directory);
    result.messages = testing::internal::GetCapturedStderr();
    return result;
}

// Returns a set, so the order in which the search lists its modules is left open. The names are
// those of the links in the search directory, not of the files they point to.
Names fileNames(const std::vector<std::shared_ptr<p11::Pkcs11>>& modules)
{
    Names names;
    for (const auto& module : modules)
        names.insert(fs::path(module->libraryPath()).filename());
    return names;
}

struct SearchCase {
    const char* title;
    Names present;
    Names kept;
};

// GoogleTest finds this by the argument's namespace and prints the title; without it, a failing
// case would be shown as raw bytes.
void PrintTo(const SearchCase& searchCase, std::ostream* out)
{
    *out << searchCase.title;
}

// Minimum versions: "Ostra Co." 2.14, "Aladdin R.D." 2.8; one module per maker, the newest.
const SearchCase kSearchCases[] = {
    {"MakerBelowMinimum", {"kestova_2_13"}, {}},
    {"MakerAtMinimum", {"kestova_2_14"}, {"kestova_2_14"}},
    {"MakerNewMajorVersion", {"kestova_3_0"}, {"kestova_3_0"}},
    {"JaCartaBelowMinimum", {"jacarta_2_7"}, {}},
    {"JaCartaAtMinimum", {"jacarta_2_8"}, {"jacarta_2_8"}},
    {"UnsupportedOrBroken", {"other", "no_list", "softhsm"}, {}},
    {"TwoVersionsOfOneMaker", {"kestova_2_14", "kestova_2_20"}, {"kestova_2_20"}},
    {"Everything",
     {"kestova_2_13", "kestova_2_14", "kestova_2_20", "kestova_3_0", "jacarta_2_7", "jacarta_2_8", "other",
      "no_list", "softhsm"},
     {"kestova_3_0", "jacarta_2_8"}},
};

class ModuleSearchOfVariants : public testing::TestWithParam<SearchCase> {
protected:
    // SoftHSM2 initialises only with a configuration, so it reaches the manufacturer check.
    SoftHsm::Fixture softHsm_;
};

TEST_P(ModuleSearchOfVariants, KeepsTheNewestSupportedModulePerMaker)
{
    // In the case "Everything", 2.13 and 2.7 fall below their makers' minimum. Of 2.14, 2.20 and
    // 3.0 the last stays, since the major number is compared before the minor one: by minor number
    // alone 2.20 would win and 3.0 would even miss the minimum of 2.14. With the other maker's
    // 2.8, two modules remain.
    const SearchCase& searchCase = GetParam();
    // Links made in both orders, so the directory's walk order cannot decide the outcome.
    for (const bool reversed : {false, true}) {
        SCOPED_TRACE(reversed ? "links made in reverse order" : "links made in order");
        SearchDirectory directory;
        // The set yields the names in alphabetical order, which gives the two rounds a fixed order
        // to reverse.
        std::vector<std::string> names(searchCase.present.begin(), searchCase.present.end());
        if (reversed)
            std::reverse(names.begin(), names.end());
        for (const std::string& name : names)
            directory.link(name);

        const SearchResult result = search(directory.path());
        EXPECT_EQ(fileNames(result.modules), searchCase.kept);
        // The comparison is exact in both cases, so rejected modules must not print anything of
        // their own when another module is kept.
        EXPECT_EQ(result.messages, searchCase.kept.empty()
                                       ? "No valid PKCS11 library found here: " + directory.path().string() + "\n"
                                       : "");
    }
}

// The titles become part of the test names, so they must be unique and hold only letters, digits
// or underscores.
INSTANTIATE_TEST_SUITE_P(Variants, ModuleSearchOfVariants, testing::ValuesIn(kSearchCases),
                         [](const auto& info) { return std::string(info.param.title); });

TEST(ModuleSearch, MissingDirectoryGivesItsMessageAndNoModules)
{
    TestSupport::TempDir dir;
    std::ofstream(dir / "file") << "a file, not a directory\n";
    // A path that exists but is no directory gets the same message as a missing one.
    for (const fs::path& directory : {dir / "missing", dir / "file"}) {
        const SearchResult result = search(directory);
        EXPECT_TRUE(result.modules.empty());
        EXPECT_EQ(result.messages, "Can't find library directory: " + directory.string() + "\n");
    }
}

TEST(ModuleSearch, DirectoryWithoutModules)
{
    // Holds just the sub-directory, the text file and the dangling link. The directory itself
    // exists, so the message differs from that of a missing one.
    SearchDirectory directory;
    const SearchResult result = search(directory.path());
    EXPECT_TRUE(result.modules.empty());
    EXPECT_EQ(result.messages, "No valid PKCS11 library found here: " + directory.path().string() + "\n");
}

// The control interface of the test module file that path loads (one module, one state).
class ControlledModule {
public:
    // Opening a library that is already loaded gives the same instance and raises its reference
    // count. The call log read here is therefore the one that the search writes to.
    explicit ControlledModule(const fs::path& path) : handle_(dlopen(path.c_str(), RTLD_NOW))
    {
        if (handle_ == nullptr)
            throw std::runtime_error(dlerror());
        api_ = reinterpret_cast<ptt_get_control_api_fn>(dlsym(handle_, "ptt_get_control_api"))();
    }
    ~ControlledModule() { dlclose(handle_); }
    // A copy would close the same handle a second time.
    ControlledModule(const ControlledModule&) = delete;
    ControlledModule& operator=(const ControlledModule&) = delete;

    const ptt_control_api* operator->() const { return api_; }

private:
    void* handle_;
    // Points into the library and is valid only while handle_ is open.
    const ptt_control_api* api_;
};

struct SameFileCase {
    const char* title;
    // Puts one module file into the directory under two names.
    void (*place)(const fs::path& module, const SearchDirectory& directory);
};

void PrintTo(const SameFileCase& sameFileCase, std::ostream* out)
{
    *out << sameFileCase.title;
}

const SameFileCase kSameFileCases[] = {
    {"LinkAndTarget",
     [](const fs::path& module, const SearchDirectory& directory) {
         fs::copy_file(module, directory / "module.so");
         fs::create_symlink(directory / "module.so", directory / "link.so");
     }},
    {"TwoLinks",
     [](const fs::path& module, const SearchDirectory& directory) {
         fs::create_symlink(module, directory / "first.so");
         fs::create_symlink(module, directory / "second.so");
     }},
    {"HardLinks",
     [](const fs::path& module, const SearchDirectory& directory) {
         // A hard link cannot cross file systems, so the module is first copied into the
         // directory. The two names have no link to resolve between them; only the file's identity
         // shows that they are one.
         fs::copy_file(module, directory / "module.so");
         fs::create_hard_link(directory / "module.so", directory / "hard.so");
     }},
};

class ModuleSearchOfOneFile : public testing::TestWithParam<SameFileCase> {};

// Loaded twice, the second load would share the first one's initialisation, and releasing
// either would finalise the module that the search keeps.
TEST_P(ModuleSearchOfOneFile, FileReachedTwiceIsLoadedOnceAndStaysUsable)
{
    SearchDirectory directory;
    GetParam().place(P11_TEST_TOKEN_KESTOVA, directory);
    fs::path anyName;
    // Either name will do, since both lead to one file. The check follows links, so it accepts a
    // link to the module and passes over the dangling broken.so.
    for (const auto& entry : fs::directory_iterator(directory.path())) {
        if (entry.path().extension() == ".so" && entry.is_regular_file())
            anyName = entry.path();
    }
    ControlledModule control(anyName);
    // Drops earlier calls from the log, so the counts below belong to the search alone.
    control->clear_call_log();

    const SearchResult result = search(directory.path());
    ASSERT_EQ(result.modules.size(), 1u);
    EXPECT_EQ(control->count_calls("C_Initialize"), 1u);
    // Listing slots needs an initialised module, so this fails if releasing a duplicate had
    // finalised the shared library.
    EXPECT_NO_THROW(result.modules.front()->getSlots(false));
    // Counted while the result still holds its module; releasing that may finalise it.
    EXPECT_EQ(control->count_calls("C_Finalize"), 0u);
}

INSTANTIATE_TEST_SUITE_P(SameFile, ModuleSearchOfOneFile, testing::ValuesIn(kSameFileCases),
                         [](const auto& info) { return std::string(info.param.title); });

TEST(ModuleSearch, OfEqualVersionsTheFirstFoundStays)
{
    SearchDirectory directory;
    // Copies, not links: three separate files of one maker and version, so the duplicate check
    // does not apply and the version comparison has to settle the tie.
    for (const char* name : {"a.so", "b.so", "c.so"})
        fs::copy_file(P11_TEST_TOKEN_KESTOVA, directory / name);
    fs::path first;
    // The order of a directory walk is unspecified, so the test walks the unchanged directory
    // itself to learn which copy comes first. A search that also replaced its choice on an equal
    // version would end with the last copy.
    for (const auto& entry : fs::directory_iterator(directory.path())) {
        if (entry.path().extension() == ".so" && entry.is_regular_file()) {
            first = entry.path();
            break;
        }
    }

    const SearchResult result = search(directory.path());
    ASSERT_EQ(result.modules.size(), 1u);
    EXPECT_EQ(result.modules.front()->libraryPath(), first.string());
    EXPECT_NO_THROW(result.modules.front()->getSlots(false));
}

}  // namespace
