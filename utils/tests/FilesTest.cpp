/*
 * Checks the file helpers on real files in temporary directories: reading, replacing, appending,
 * finding programs, matching patterns and keeping backups. Error cases compare the whole message,
 * through errorText or through the text that UtilsTest::runInChild brings back. Whatever would
 * spoil the test process, such as a file-size limit, an alarm or another user id, is set in that
 * forked child. After a failed write the cases also look at the old content and count the
 * directory's entries, so that a leftover temporary file is noticed.
 */
#include "utils/Files.h"

#include <gmock/gmock.h>
#include <grp.h>
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <iterator>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "ChildRun.h"
#include "testsupport/TempDir.h"
#include "testsupport/TestTime.h"

namespace fs = std::filesystem;
using TestSupport::TempDir;

namespace {

constexpr uid_t kNobody = 65534;

// Runs the test body with the given directory as the current one, restoring the old one after.
class CurrentDirectory {
public:
    // The old directory is saved by the initialiser, before the body changes it.
    explicit CurrentDirectory(const fs::path& directory) : previous_(fs::current_path()) { fs::current_path(directory); }
    ~CurrentDirectory() { fs::current_path(previous_); }

private:
    fs::path previous_;
};

// Filesystem errors derive from std::runtime_error too, so their text is returned as well.
// Exceptions of other kinds pass through and fail the test.
std::string errorText(const std::function<void()>& action)
{
    try {
        action();
    } catch (const std::runtime_error& error) {
        return error.what();
    }
    return "no error";
}

// The mode is set after the write, so the umask has no say in it and a mode such as 0222 does not
// get in the way.
void makeFile(const fs::path& file, const std::string& content, fs::perms permissions = fs::perms(0644))
{
    writeFileContents(file, content);
    fs::permissions(file, permissions);
}

// Links by name and target, in the directory of the test.
using Links = std::vector<std::pair<std::string, std::string>>;

// link0 -> link1 -> ... -> link<count-1> -> file
Links chainOfLinks(int count)
{
    Links links;
    // With count 3 this gives link0 -> link1, link1 -> link2 and link2 -> file.
    for (int i = 0; i < count; ++i)
        links.emplace_back("link" + std::to_string(i),
                           i + 1 < count ? "link" + std::to_string(i + 1) : "file");
    return links;
}

// A group that is not root's: the greeter's where the machine has it.
gid_t otherGroup()
{
    const struct group* greeter = ::getgrnam("lightdm");
    // A group id needs no entry in the group database to be given to a file, so the number alone
    // will do where the group is missing.
    return greeter ? greeter->gr_gid : kNobody;
}

}  // namespace

TEST(ReadWriteFile, contentRoundTripsByteForByteIncludingNul)
{
    TempDir dir;
    // The length is given because the content has a NUL as its second byte; without it just "a"
    // would be tested.
    const std::string content("a\0b\nc\r\n\xff", 8);
    writeFileContents(dir / "f", content);
    EXPECT_EQ(readFileContents(dir / "f"), content);
    // Writing an empty text must leave an empty file, not the eight bytes from before.
    writeFileContents(dir / "f", "");
    EXPECT_EQ(readFileContents(dir / "f"), "");
    EXPECT_EQ(fs::file_size(dir / "f"), 0u);
}

TEST(ReadWriteFile, openFailuresNameThePathAndTheSystemReason)
{
    TempDir dir;
    const fs::path missing = dir / "missing";
    EXPECT_EQ(errorText([&] { readFileContents(missing); }),
              "Can't open \"" + missing.string() + "\" file to read: No such file or directory");
    EXPECT_EQ(errorText([&] { writeFileContents(dir.path(), "x"); }),
              "Can't open \"" + dir.path().string() + "\" file to write: Is a directory");
}

// A path that opens but cannot be read is a failure, not an empty file.
TEST(ReadWriteFile, readFailureAfterTheOpenIsAnError)
{
    TempDir dir;
    EXPECT_EQ(errorText([&] { readFileContents(dir.path()); }),
              "Can't read \"" + dir.path().string() + "\" file: Is a directory");
    // The counterpart to the directory: no bytes and no error is a valid empty file.
    makeFile(dir / "empty", "");
    EXPECT_EQ(readFileContents(dir / "empty"), "");
}

TEST(ReadWriteFile, writeCreatesMissingParentDirectories)
{
    TempDir dir;
    writeFileContents(dir / "one/two/file", "text");
    EXPECT_EQ(readFileContents(dir / "one/two/file"), "text");

    // A regular file stands where a directory is needed, so making the parents fails before any
    // file is opened. That is why the error is a filesystem_error.
    writeFileContents(dir / "plain", "x");
    EXPECT_THROW(writeFileContents(dir / "plain/below", "x"), fs::filesystem_error);
}

TEST(ReadWriteFile, relativeNameWithoutDirectoryWritesInCurrentDirectory)
{
    TempDir dir;
    // Declared after the temporary directory and so destroyed before it: the process has left the
    // directory by the time its object goes.
    CurrentDirectory here(dir.path());
    // A bare name has an empty parent path, which must not be taken for a directory to make.
    writeFileContents("local", "here");
    EXPECT_EQ(readFileContents(dir / "local"), "here");
}

// A device has no content to replace: it is written in place and stays a device. The full
// device (the one of /dev/full, made in the test's own directory so that a fault cannot replace
// the system's) accepts the open and fails every write with ENOSPC.
TEST(ReadWriteFile, deviceIsWrittenInPlaceAndAFullDiskIsAnError)
{
    TempDir dir;
    const fs::path device = dir / "full";
    // Major 1, minor 7 is the full device on Linux. Making a node takes a privilege that even root
    // may lack in a container, hence the skip.
    if (::mknod(device.c_str(), S_IFCHR | 0666, ::makedev(1, 7)) != 0)
        GTEST_SKIP() << "cannot make a device node here";
    // A single byte can sit in a buffer until the file is flushed or closed, while 1 MiB meets the
    // error during the write. The failure has to be reported in both cases.
    for (const std::size_t size : {std::size_t{1}, std::size_t{1} << 20}) {
        SCOPED_TRACE(size);
        EXPECT_EQ(errorText([&] { writeFileContents(device, std::string(size, 'x')); }),
                  "Can't write \"" + device.string() + "\" file: No space left on device");
        EXPECT_TRUE(fs::is_character_file(device));
    }
    // The device is the sole entry, so no temporary file was left beside it.
    EXPECT_EQ(std::distance(fs::directory_iterator(dir.path()), fs::directory_iterator{}), 1);
}

// A disk that fills up part-way (here a file-size limit of 4 bytes) must leave the old content
// whole, never the first bytes of the new one in its place.
TEST(ReadWriteFile, failedWriteLeavesTheOldContentAndNoStrayFile)
{
    TempDir dir;
    const fs::path file = dir / "last_user_session";
    makeFile(file, "plasma");
    const std::string outcome = UtilsTest::runInChild([&] {
        // Going past the limit raises SIGXFSZ, which ends the process by default. With the signal
        // ignored, the write fails with EFBIG, "File too large".
        std::signal(SIGXFSZ, SIG_IGN);
        // Of the 13 bytes of "gnome-classic" only "gnom" fits. The hard limit is lowered too, and
        // an ordinary process cannot raise that again, which is one more reason for the forked
        // child.
        const rlimit limit{4, 4};
        if (::setrlimit(RLIMIT_FSIZE, &limit) != 0)
            return std::string("cannot limit the file size");
        writeFileContents(file, "gnome-classic");
        return std::string("written");
    });
    // The message names the file the caller asked for, whatever file the bytes were going to.
    EXPECT_EQ(outcome, "exception: Can't write \"" + file.string() + "\" file: File too large");
    EXPECT_EQ(readFileContents(file), "plasma");
    EXPECT_EQ(std::distance(fs::directory_iterator(dir.path()), fs::directory_iterator{}), 1);
}

// A link that leads round to itself, or a chain of more links than the kernel follows (40), is
// refused at once with the system's reason, and the links and the file stay as they were; a
// chain of 40 still leads to its file. Each save runs in a child that an alarm ends should it
// follow the links for good: its outcome is then the child's abnormal end.
TEST(ReadWriteFile, linkLoopsAndChainsPastTheKernelsLimitAreRefusedAtOnce)
{
    const struct Case {
        const char* name;
        Links links;  // the save goes through the first
        bool refused;
    } cases[] = {
        {"a link to itself", {{"a", "a"}}, true},
        {"two links leading to each other", {{"a", "b"}, {"b", "a"}}, true},
        {"a chain of 41 links", chainOfLinks(41), true},
        {"a chain of 40 links", chainOfLinks(40), false},
    };
    // alarm() counts in whole seconds, so the limit is converted to them.
    const auto hangGuard =
        std::chrono::duration_cast<std::chrono::seconds>(TestSupport::scaledLimit(std::chrono::seconds(5)));
    // The wording is taken from the system, since the C library chooses the text for ELOOP.
    const std::string tooManyLinks = std::strerror(ELOOP);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TempDir dir;
        makeFile(dir / "file", "plasma");
        for (const auto& [name, target] : c.links)
            fs::create_symlink(target, dir / name);
        // An alarm's default action ends the child, and runInChild then adds its note on the
        // abnormal end, which is looked for below.
        const std::string outcome = UtilsTest::runInChild([&] {
            ::alarm(static_cast<unsigned>(hangGuard.count()));
            writeFileContents(dir / c.links.front().first, "gnome-classic");
            return std::string("written");
        });
        const bool endedAbnormally = outcome.ends_with("(child ended abnormally)");  // the alarm, or a crash
        if (c.refused) {
            // Just the start and the end of the message are fixed; the path between them is left
            // open.
            EXPECT_THAT(outcome, testing::AllOf(testing::StartsWith("exception: Can't open \""),
                                                testing::EndsWith("\" file to write: " + tooManyLinks)))
                << (endedAbnormally ? "the save crashed or never returned" : "");
            EXPECT_EQ(readFileContents(dir / "file"), "plasma");
        } else {
            EXPECT_EQ(outcome, "written");
            EXPECT_EQ(readFileContents(dir / "file"), "gnome-classic");
        }
        for (const auto& [name, target] : c.links) {
            // symlink_status looks at the link itself, where status would follow it and fail on a
            // loop. The check is an ASSERT because read_symlink throws on anything but a link.
            ASSERT_TRUE(fs::is_symlink(fs::symlink_status(dir / name))) << name << " is no longer a link";
            EXPECT_EQ(fs::read_symlink(dir / name), target) << name;
        }
        // The links and "file" are expected and nothing else: 42 entries for the chain of 41
        // links.
        EXPECT_EQ(std::distance(fs::directory_iterator(dir.path()), fs::directory_iterator{}),
                  static_cast<std::ptrdiff_t>(c.links.size() + 1))
            << "a file beside the links";
    }
}

// The new content takes the place of the old file, not its access rights.
TEST(ReadWriteFile, replacedFileKeepsItsModeOwnerAndGroup)
{
    const bool root = ::geteuid() == 0;
    // Mode 0604 is an unusual one, with no rights for the group but reading for others, so a file
    // made with default rights would not pass by chance.
    const struct Case {
        const char* name;
        bool needsRoot;
        uid_t owner;
        gid_t group;
        mode_t mode;
    } cases[] = {
        {"the writer's own file", false, ::geteuid(), ::getegid(), 0604},
        {"another owner and group", true, kNobody, kNobody, 0604},
        // Root rewriting root:lightdm 0640: the greeter must still read it.
        {"only the group differs", true, 0, otherGroup(), 0640},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The loop goes on instead of skipping the test, so the writer's own file is checked
        // without root as well.
        if (c.needsRoot && !root) {
            continue;
        }
        TempDir dir;
        const fs::path file = dir / "state";
        makeFile(file, "old", fs::perms(c.mode));
        if (root) {
            ASSERT_EQ(::chown(file.c_str(), c.owner, c.group), 0);
        }
        // Under this mask a newly made file gets at most 0600. Both 0604 and 0640 therefore come
        // out right only if the mode is set explicitly on the new file.
        const mode_t previousMask = ::umask(077);
        writeFileContents(file, "new");
        ::umask(previousMask);
        struct stat after {};
        ASSERT_EQ(::stat(file.c_str(), &after), 0);
        EXPECT_EQ(readFileContents(file), "new");
        // The mask drops the file type from st_mode and keeps the permission, set-id and sticky
        // bits.
        EXPECT_EQ(after.st_mode & 07777, c.mode);
        EXPECT_EQ(after.st_uid, c.owner);
        EXPECT_EQ(after.st_gid, c.group);
    }
    if (!root) {
        // The skip comes after the loop, so failures found in it still count.
        GTEST_SKIP() << "only the writer's own file was checked: another owner or group needs root";
    }
}

TEST(AppendFile, missingFileIsCreatedWithTheTextAlone)
{
    TempDir dir;
    appendFileContents(dir / "new/file", "first");
    EXPECT_EQ(readFileContents(dir / "new/file"), "first");
    // The NUL and six letters make 7 bytes; after the 5 of "first" the file holds 12. Both lengths
    // are explicit because a NUL would end a plain literal.
    appendFileContents(dir / "new/file", std::string("\0second", 7));
    EXPECT_EQ(readFileContents(dir / "new/file"), std::string("first\0second", 12));
}

// Appending reads the old content first, so a file that may be written but not read is refused.
// Going on without that content would put " and more" in place of "keep me".
TEST(AppendFile, unreadableFileFailsAndIsLeftUntouched)
{
    if (::geteuid() != 0)
        GTEST_SKIP() << "needs root to switch to nobody";
    TempDir dir;
    // Everyone may enter and write here, so the refusal can come from the file's own mode alone.
    fs::permissions(dir.path(), fs::perms(0777));
    const fs::path file = dir / "write-only";
    makeFile(file, "keep me", fs::perms(0222));
    ASSERT_EQ(::chown(file.c_str(), kNobody, kNobody), 0);

    const std::string outcome = UtilsTest::runInChild([&] {
        // The group is switched first: after setuid the process no longer has the right to change
        // it.
        if (::setgid(kNobody) != 0 || ::setuid(kNobody) != 0)
            return std::string("cannot switch to nobody");
        appendFileContents(file, " and more");
        return std::string("appended");
    });
    EXPECT_EQ(outcome, "exception: Can't open \"" + file.string() + "\" file to read: Permission denied");
    EXPECT_EQ(readFileContents(file), "keep me");
}

TEST(FindExecutable, searchDirectoriesSkipEmptyAndRelativeEntries)
{
    // These directories follow whatever PATH gives, and they are the whole list when it is unset
    // or empty.
    const std::vector<fs::path> fixed{"/usr/sbin/", "/sbin/", "/usr/bin/", "/bin/"};
    const auto withFixed = [&](std::vector<fs::path> front) {
        front.insert(front.end(), fixed.begin(), fixed.end());
        return front;
    };
    // The long entry splits into bin, ./tools, /opt/a, an empty part, /opt/b/ and another empty
    // part. Just the two absolute ones stay, spelled as given. An empty part of PATH traditionally
    // means the current directory, so it is dropped like the relative ones. A directory that is
    // also among the fixed ones is listed twice, its place in front kept.
    const struct {
        const char* path;
        std::vector<fs::path> expected;
    } cases[] = {
        {nullptr, fixed},
        {"", fixed},
        {":", fixed},
        {"bin:./tools:/opt/a::/opt/b/:", withFixed({"/opt/a", "/opt/b/"})},
        {"/usr/bin", withFixed({"/usr/bin"})},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.path ? c.path : "(unset)");
        EXPECT_EQ(details::executableSearchDirectories(c.path), c.expected);
    }
}

TEST(FindExecutable, firstExecutableRegularFileOnThePathWins)
{
    TempDir dir;
    fs::create_directories(dir / "a/tool");                          // a directory of that name
    makeFile(dir / "b/tool", "#!/bin/sh\n", fs::perms(0644));        // not executable
    makeFile(dir / "c/tool", "#!/bin/sh\n", fs::perms(0755));
    makeFile(dir / "d/tool", "#!/bin/sh\n", fs::perms(0755));
    // The search has to pass over the directory in a and the file without execute permission in b;
    // c then wins over d by its earlier place.
    const std::string path = (dir / "a").string() + ":" + (dir / "b").string() + ":" + (dir / "c").string() + ":" +
                             (dir / "d").string();
    ASSERT_EQ(::setenv("PATH", path.c_str(), 1), 0);
    EXPECT_EQ(findExecutable("tool"), (dir / "c/tool").string());
    EXPECT_EQ(findExecutable("no-such-tool-anywhere"), std::nullopt);
}

TEST(FindExecutable, currentDirectoryIsNeverSearched)
{
    TempDir dir;
    makeFile(dir / "tool-in-cwd", "#!/bin/sh\n", fs::perms(0755));
    CurrentDirectory here(dir.path());
    // The three values name the current directory in different ways: by an empty PATH, by a dot
    // and by an empty first entry. A program lying there must not be picked up by its bare name.
    for (const char* path : {"", ".", ":/nonexistent"}) {
        SCOPED_TRACE(path);
        ASSERT_EQ(::setenv("PATH", path, 1), 0);
        EXPECT_EQ(findExecutable("tool-in-cwd"), std::nullopt);
    }
}

TEST(FindExecutable, fixedDirectoriesAreSearchedWithoutPath)
{
    ::unsetenv("PATH");
    // Which fixed directory holds sh differs between systems, so the checks are limited to an
    // absolute path with that file name.
    const auto found = findExecutable("sh");
    ASSERT_TRUE(found);
    EXPECT_TRUE(fs::path(*found).is_absolute());
    EXPECT_EQ(fs::path(*found).filename(), "sh");
    // An absolute path to an executable is returned as it stands, without a search.
    EXPECT_EQ(findExecutable("/bin/sh"), "/bin/sh");
}

TEST(GlobPaths, matchesComeSortedAndNoMatchIsEmpty)
{
    TempDir dir;
    // The files are made out of order, so a sorted result cannot come from the order of creation.
    for (const char* name : {"b.conf", "a.conf", "c.txt"})
        makeFile(dir / name, "");
    EXPECT_EQ(globPaths((dir / "*.conf").string()), (std::vector<fs::path>{dir / "a.conf", dir / "b.conf"}));
    EXPECT_TRUE(globPaths((dir / "*.none").string()).empty());
    // A pattern without wildcards that matches no file gives an empty list too, not the pattern
    // itself.
    EXPECT_TRUE(globPaths((dir / "plain-missing").string()).empty());
}

TEST(Backup, backupCopiesFileOrLinkAndNeverOverwrites)
{
    TempDir dir;
    const fs::path file = dir / "conf";
    makeFile(file, "original", fs::perms(0600));
    // The suffix is appended to the whole name, so the copy lies beside the file as conf.orig.
    backupFile(file, ".orig");
    EXPECT_EQ(readFileContents(dir / "conf.orig"), "original");
    EXPECT_EQ(fs::status(dir / "conf.orig").permissions(), fs::perms(0600));

    writeFileContents(file, "changed");
    // The existing backup holds the first content. A second backup that went through would put
    // "changed" in its place and lose the original.
    EXPECT_THROW(backupFile(file, ".orig"), fs::filesystem_error);
    EXPECT_EQ(readFileContents(file), "changed");
    EXPECT_EQ(readFileContents(dir / "conf.orig"), "original");

    // The target does not exist, so this works only if the link itself is copied and not followed.
    fs::create_symlink("relative/target", dir / "link");
    backupFile(dir / "link", ".orig");
    EXPECT_EQ(fs::read_symlink(dir / "link.orig"), "relative/target");

    // A missing file is no error and leaves no backup behind.
    backupFile(dir / "absent", ".orig");
    EXPECT_FALSE(fs::exists(fs::symlink_status(dir / "absent.orig")));
}

TEST(Backup, restoreAfterReplaceBringsBackTheBackedUpFile)
{
    TempDir dir;
    const fs::path file = dir / "conf";
    makeFile(file, "original");
    backupFile(file, ".orig");
    // The content goes to conf.new, and conf becomes a link to it. The original survives in
    // conf.orig, so the backup has to be made first.
    replaceWithSymlink(file, "replacement", ".new");
    EXPECT_TRUE(fs::is_symlink(file));
    EXPECT_EQ(fs::read_symlink(file), dir / "conf.new");
    EXPECT_EQ(readFileContents(file), "replacement");

    // Restoring uses up conf.orig, while conf.new stays until removeBackup is called for its
    // suffix.
    restoreFile(file, ".orig");
    EXPECT_FALSE(fs::is_symlink(file));
    EXPECT_EQ(readFileContents(file), "original");
    EXPECT_FALSE(fs::exists(dir / "conf.orig"));
    EXPECT_EQ(readFileContents(dir / "conf.new"), "replacement");
}

TEST(Backup, relativeReplacementLinksToTheBackupBesideIt)
{
    TempDir dir;
    CurrentDirectory here(dir.path());
    // A relative link target is resolved from the link's own directory. A target of
    // "etc/app/conf.new" would lead to etc/app/etc/app/conf.new, so the link holds the bare file
    // name. The missing parent directories are made on the way.
    replaceWithSymlink("etc/app/conf", "content", ".new");
    EXPECT_EQ(fs::read_symlink(dir / "etc/app/conf"), "conf.new");
    EXPECT_EQ(readFileContents(dir / "etc/app/conf"), "content");
}

// Without a backup, a link is taken for a replacement and removed, whereas a regular file may be
// the sole copy and stays.
TEST(Backup, restoreWithoutBackupRemovesOnlyALink)
{
    TempDir dir;
    replaceWithSymlink(dir / "linked", "x", ".new");
    restoreFile(dir / "linked", ".orig");
    // symlink_status also sees a link whose target is gone; a plain exists() on the path would
    // follow it and miss it.
    EXPECT_FALSE(fs::exists(fs::symlink_status(dir / "linked")));

    makeFile(dir / "regular", "stays");
    restoreFile(dir / "regular", ".orig");
    EXPECT_EQ(readFileContents(dir / "regular"), "stays");
}

TEST(Backup, restoreOfALinkBackupRecreatesTheLink)
{
    TempDir dir;
    fs::create_symlink("somewhere", dir / "conf");
    // The backup is itself a dangling link to "somewhere", so restoring has to find it without
    // following it.
    backupFile(dir / "conf", ".orig");
    replaceWithSymlink(dir / "conf", "x", ".new");
    restoreFile(dir / "conf", ".orig");
    EXPECT_EQ(fs::read_symlink(dir / "conf"), "somewhere");
    EXPECT_FALSE(fs::exists(fs::symlink_status(dir / "conf.orig")));

    removeBackup(dir / "conf", ".new");
    EXPECT_FALSE(fs::exists(dir / "conf.new"));
    // Removing a backup that is already gone is no error, so the call may be repeated.
    EXPECT_NO_THROW(removeBackup(dir / "conf", ".new"));
}

// getenv gives null for an unset variable, and a std::string cannot be built from null; getEnv
// turns that case into the empty text, so callers cannot tell unset from empty.
TEST(GetEnv, unsetAndEmptyGiveTheEmptyText)
{
    ::unsetenv("CORVANE_TEST_VARIABLE");
    EXPECT_EQ(getEnv("CORVANE_TEST_VARIABLE"), "");
    ::setenv("CORVANE_TEST_VARIABLE", "", 1);
    EXPECT_EQ(getEnv("CORVANE_TEST_VARIABLE"), "");
    ::setenv("CORVANE_TEST_VARIABLE", "value", 1);
    EXPECT_EQ(getEnv("CORVANE_TEST_VARIABLE"), "value");
}
