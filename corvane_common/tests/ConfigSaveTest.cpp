// A save that fails at any step must leave the file it replaces exactly as it was.

#include "corvane/GlobalConfig.h"
#include "corvane/LocalUsersDesc.h"
#include "ChildRun.h"
#include "testsupport/TempDir.h"
#include "utils/Files.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <csignal>
#include <functional>
#include <stdexcept>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

using namespace Corvane;
namespace fs = std::filesystem;

constexpr uid_t kNobody = 65534;
const std::string kOldContent = R"([{"auth_type":"passwd","login":"old","object_id":"01","token_id":"t"}])";

LocalUsersDesc newTable()
{
    return LocalUsersDesc({{"new", "t", {0x02}, AuthType::Passwd, "", LoginPolicy::None}});
}

std::vector<fs::path> entriesOf(const fs::path& directory)
{
    std::vector<fs::path> names;
    for (const auto& entry : fs::directory_iterator(directory))
        names.push_back(entry.path().filename());
    std::sort(names.begin(), names.end());
    return names;
}

// Root ignores the mode bits, and the unprivileged saver can write to no directory of root's
// whatever its mode, nor keep root as the owner of a file it saves: the directory and its files
// become the saver's own, so that the directory's mode alone keeps the save out.
void makeReadOnlyForTheSaver(const fs::path& directory)
{
    if (geteuid() == 0) {
        std::vector<fs::path> owned{directory};
        for (const auto& entry : fs::directory_iterator(directory))
            owned.push_back(entry.path());
        for (const fs::path& path : owned)
            if (lchown(path.c_str(), kNobody, kNobody) != 0)
                throw std::runtime_error("cannot give " + path.string() + " to nobody");
    }
    fs::permissions(directory, fs::perms(0555));
}

// Runs the step in a child process, so that dropped privileges and resource limits stay
// there; the exit status is 0 when the step threw std::exception, 1 when it returned.
int statusOfFailingStep(const std::function<void()>& prepare, const std::function<void()>& step)
{
    const pid_t child = fork();
    if (child == 0) {
        prepare();
        try {
            step();
        } catch (const std::exception&) {
            _exit(0);
        }
        _exit(1);
    }
    int status = 0;
    waitpid(child, &status, 0);
    return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

class ConfigSave : public ::testing::Test {
protected:
    void SetUp() override
    {
        fs::create_directory(configDir);
        writeFileContents(file, kOldContent);
        fs::permissions(file, fs::perms(0644));
    }

    void expectOldFileIntact()
    {
        EXPECT_EQ(readFileContents(file), kOldContent);
        EXPECT_EQ(entriesOf(configDir), std::vector<fs::path>{"localAuthDesc"});  // no stray temporary file
    }

    TestSupport::TempDir dir;
    fs::path configDir = dir / "corvane";
    fs::path file = configDir / "localAuthDesc";
};

TEST_F(ConfigSave, ReplacesTheFileAndKeepsItsMode)
{
    fs::permissions(file, fs::perms(0640));
    saveLocalUsersDesc(newTable(), file);
    EXPECT_EQ(readFileContents(file), newTable().serialize());
    EXPECT_EQ(fs::status(file).permissions(), fs::perms(0640));
    EXPECT_EQ(entriesOf(configDir), std::vector<fs::path>{"localAuthDesc"});
}

// A file readable only by its group (the greeter's account, say) must stay readable by it.
TEST_F(ConfigSave, KeepsTheOwnerAndGroupOfTheFile)
{
    if (geteuid() != 0)
        GTEST_SKIP() << "giving the file another owner needs root";
    ASSERT_EQ(chown(file.c_str(), kNobody, kNobody), 0);
    fs::permissions(file, fs::perms(0640));
    saveLocalUsersDesc(newTable(), file);
    struct stat saved {};
    ASSERT_EQ(stat(file.c_str(), &saved), 0);
    EXPECT_EQ(saved.st_uid, kNobody);
    EXPECT_EQ(saved.st_gid, kNobody);
    EXPECT_EQ(saved.st_mode & 07777, 0640u);
    EXPECT_EQ(readFileContents(file), newTable().serialize());
}

// A file kept behind a link (as the backup-behind-a-symlink operations leave it) is written
// where the link points; the link itself stays.
TEST_F(ConfigSave, SavingThroughALinkWritesTheLinkedFile)
{
    const fs::path linked = configDir / "localAuthDesc.real";
    fs::rename(file, linked);
    fs::create_symlink(linked.filename(), file);
    saveLocalUsersDesc(newTable(), file);
    EXPECT_TRUE(fs::is_symlink(fs::symlink_status(file)));
    EXPECT_EQ(fs::read_symlink(file), linked.filename());
    EXPECT_EQ(readFileContents(linked), newTable().serialize());
}

TEST_F(ConfigSave, NewFileGetsTheUmasksMode)
{
    const mode_t previous = umask(022);
    saveGlobalConfig(GlobalConfig(), {configDir / "corvane.conf", configDir / "ca.pem"});
    umask(previous);
    EXPECT_EQ(fs::status(configDir / "corvane.conf").permissions(), fs::perms(0644));
}

TEST_F(ConfigSave, ReadOnlyDirectoryLeavesTheOldFile)
{
    // Root ignores directory permissions, so the child saves as an unprivileged user.
    fs::permissions(dir.path(), fs::perms(0755));
    makeReadOnlyForTheSaver(configDir);
    const auto dropPrivileges = [] {
        if (geteuid() == 0 && (setgid(kNobody) != 0 || setuid(kNobody) != 0))
            _exit(2);
    };
    EXPECT_EQ(statusOfFailingStep(dropPrivileges, [&] { saveLocalUsersDesc(newTable(), file); }), 0);
    fs::permissions(configDir, fs::perms(0755));
    expectOldFileIntact();
}

TEST_F(ConfigSave, WriteFailingHalfWayLeavesTheOldFile)
{
    // A file-size limit below the new content makes the write itself fail part of the way.
    const auto limitFileSize = [] {
        std::signal(SIGXFSZ, SIG_IGN);
        const rlimit limit{8, 8};
        if (setrlimit(RLIMIT_FSIZE, &limit) != 0)
            _exit(2);
    };
    EXPECT_EQ(statusOfFailingStep(limitFileSize, [&] { saveLocalUsersDesc(newTable(), file); }), 0);
    expectOldFileIntact();
}

TEST_F(ConfigSave, DirectoryInPlaceOfTheFileFailsCleanly)
{
    fs::remove(file);
    fs::create_directory(file);
    EXPECT_THROW(saveLocalUsersDesc(newTable(), file), std::runtime_error);
    EXPECT_TRUE(fs::is_directory(file));
    EXPECT_EQ(entriesOf(configDir), std::vector<fs::path>{"localAuthDesc"});
}

TEST_F(ConfigSave, FileInPlaceOfTheDirectoryIsLeftAlone)
{
    EXPECT_THROW(saveLocalUsersDesc(newTable(), file / "localAuthDesc"), fs::filesystem_error);
    expectOldFileIntact();
}

TEST_F(ConfigSave, FailedCaStepKeepsTheOldCertificate)
{
    const GlobalConfigFiles files{configDir / "corvane.conf", configDir / "ca.pem"};
    writeFileContents(files.caCertificate, "OLD CA");
    GlobalConfig config;
    config.domain_type = DomainType::Ad;
    config.ca_cert = std::string(200, 'C');
    ASSERT_LT(config.serialize().size(), 128u);
    const auto limitFileSize = [] {  // room for the configuration, not for the certificate
        std::signal(SIGXFSZ, SIG_IGN);
        const rlimit limit{128, 128};
        if (setrlimit(RLIMIT_FSIZE, &limit) != 0)
            _exit(2);
    };
    EXPECT_EQ(statusOfFailingStep(limitFileSize, [&] { saveGlobalConfig(config, files); }), 0);
    EXPECT_EQ(readFileContents(files.config), config.serialize());
    EXPECT_EQ(readFileContents(files.caCertificate), "OLD CA");
}

// A failed save reports the file writer's own texts, whichever step failed.
TEST_F(ConfigSave, FailuresReportTheFileWritersTexts)
{
    const auto asNobody = [] {
        if (geteuid() == 0 && (setgid(kNobody) != 0 || setuid(kNobody) != 0))
            _exit(2);
    };
    const auto limitFileSize = [] {
        std::signal(SIGXFSZ, SIG_IGN);
        const rlimit limit{8, 8};
        if (setrlimit(RLIMIT_FSIZE, &limit) != 0)
            _exit(2);
    };
    const std::string quoted = "\"" + file.string() + "\"";
    const struct {
        const char* name;
        std::function<void()> arrange;  // in the test process
        std::function<void()> prepare;  // in the saving child
        std::string expected;
    } cases[] = {
        {"directory in place of the file", [&] { fs::remove(file); fs::create_directory(file); }, [] {},
         "exception: Can't open " + quoted + " file to write: Is a directory"},
        {"read-only directory", [&] { makeReadOnlyForTheSaver(configDir); }, asNobody,
         "exception: Can't open " + quoted + " file to write: Permission denied"},
        {"file-size limit", [] {}, limitFileSize, "exception: Can't write " + quoted + " file: File too large"},
    };
    fs::permissions(dir.path(), fs::perms(0755));
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        c.arrange();
        EXPECT_EQ(UtilsTest::runInChild([&] {
            c.prepare();
            saveLocalUsersDesc(newTable(), file);
            return std::string("saved");
        }),
                  c.expected);
        fs::permissions(configDir, fs::perms(0755));
        fs::remove_all(file);
        writeFileContents(file, kOldContent);
    }
}

}  // namespace
