#include "AtomicFile.h"

#include "utils/Files.h"

#include <atomic>
#include <cerrno>
#include <fcntl.h>
#include <stdexcept>
#include <sys/stat.h>
#include <unistd.h>
#include <utility>

namespace {

// The texts of the whole-file helpers (fileError).
std::runtime_error openFailure(const std::filesystem::path& file) { return fileError("Can't open", file, " to write", errno); }
std::runtime_error writeFailure(const std::filesystem::path& file) { return fileError("Can't write", file, "", errno); }

// The new content's file until it is renamed into place; removed when the save fails.
class PendingFile {
public:
    explicit PendingFile(const std::filesystem::path& target) : target_(target)
    {
        static std::atomic<unsigned> counter{0};
        const std::filesystem::path directory = target.has_parent_path() ? target.parent_path() : ".";
        // O_EXCL makes the name ours alone; mode 0666 lets the umask decide, as for any new file.
        for (int attempt = 0; attempt < 100 && fd_ < 0; ++attempt) {
            path_ = directory / ("." + target.filename().string() + ".new-" + std::to_string(getpid()) + "-" +
                                 std::to_string(counter++));
            fd_ = ::open(path_.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
            if (fd_ < 0 && errno != EEXIST)
                break;
        }
        if (fd_ < 0)
            throw openFailure(target_);
    }
    PendingFile(const PendingFile&) = delete;
    PendingFile& operator=(const PendingFile&) = delete;

    ~PendingFile()
    {
        if (fd_ >= 0)
            ::close(fd_);
        if (!renamed_)
            ::unlink(path_.c_str());
    }

    // Owner and group first: a change of owner clears the set-id bits that the mode then restores.
    void keepAccessOf(const struct stat& old)
    {
        struct stat created {};
        if (::fstat(fd_, &created) != 0)
            throw writeFailure(target_);
        if ((created.st_uid != old.st_uid || created.st_gid != old.st_gid) &&
            ::fchown(fd_, old.st_uid, old.st_gid) != 0)
            throw writeFailure(target_);
        if (::fchmod(fd_, old.st_mode & 07777) != 0)
            throw writeFailure(target_);
    }

    void write(const std::string& content)
    {
        const char* data = content.data();
        std::size_t left = content.size();
        while (left > 0) {
            const ssize_t written = ::write(fd_, data, left);
            if (written < 0 && errno == EINTR)
                continue;
            if (written <= 0)
                throw writeFailure(target_);
            data += written;
            left -= static_cast<std::size_t>(written);
        }
    }

    void commit()
    {
        if (::fsync(fd_) != 0)
            throw writeFailure(target_);
        const int fd = std::exchange(fd_, -1);
        if (::close(fd) != 0)
            throw writeFailure(target_);
        if (::rename(path_.c_str(), target_.c_str()) != 0)  // the target itself cannot take the content
            throw openFailure(target_);
        renamed_ = true;
    }

private:
    std::filesystem::path target_;
    std::filesystem::path path_;
    int fd_ = -1;
    bool renamed_ = false;
};

// Makes the rename itself durable; a directory that cannot be synced still holds the new file.
void syncDirectory(const std::filesystem::path& file)
{
    const std::filesystem::path directory = file.has_parent_path() ? file.parent_path() : ".";
    const int fd = ::open(directory.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd >= 0) {
        ::fsync(fd);
        ::close(fd);
    }
}

// The file a link leads to: renaming over the link itself would cut it off from that file.
std::filesystem::path linkedFile(std::filesystem::path file)
{
    constexpr int kMaxLinks = 40;  // the kernel's own limit
    for (int links = 0; std::filesystem::is_symlink(std::filesystem::symlink_status(file)); ++links) {
        if (links == kMaxLinks) {
            errno = ELOOP;
            throw openFailure(file);
        }
        const std::filesystem::path target = std::filesystem::read_symlink(file);
        file = target.is_absolute() ? target : file.parent_path() / target;
    }
    return file;
}

}  // namespace

void replaceFileContents(const std::filesystem::path& path, const std::string& content)
{
    if (path.has_parent_path())
        std::filesystem::create_directories(path.parent_path());
    const std::filesystem::path file = linkedFile(path);
    PendingFile pending(file);
    struct stat old {};
    if (::stat(file.c_str(), &old) == 0)
        pending.keepAccessOf(old);
    pending.write(content);
    pending.commit();
    syncDirectory(file);
}
