/*
 * Replaces fsync and rename for the whole process: each call is first recorded, then forwarded to
 * the next definition the dynamic linker finds. The list is global and guarded by one mutex, so
 * only one SyncCallLog may be alive at a time; with none alive, calls are forwarded unrecorded.
 */
#include "SyncCallLog.h"

#include <dlfcn.h>
#include <unistd.h>

#include <climits>
#include <mutex>

namespace UtilsTest {
namespace {

std::mutex logMutex;
std::vector<std::string>* activeLog = nullptr;

void record(const std::string& call)
{
    std::lock_guard lock(logMutex);
    if (activeLog)
        activeLog->push_back(call);
}

std::string pathOf(int fd)
{
    char path[PATH_MAX];
    // readlink adds no terminating zero, so the returned length bounds the string.
    const ssize_t length = ::readlink(("/proc/self/fd/" + std::to_string(fd)).c_str(), path, sizeof path);
    return length < 0 ? "descriptor " + std::to_string(fd) : std::string(path, static_cast<std::size_t>(length));
}

template <typename Function>
Function next(const char* name)
{
    // RTLD_NEXT searches after this executable; a plain lookup could find the replacement itself
    // and recurse endlessly.
    return reinterpret_cast<Function>(::dlsym(RTLD_NEXT, name));
}

}  // namespace

SyncCallLog::SyncCallLog()
{
    std::lock_guard lock(logMutex);
    activeLog = new std::vector<std::string>;
}

SyncCallLog::~SyncCallLog()
{
    std::lock_guard lock(logMutex);
    delete activeLog;
    activeLog = nullptr;
}

std::vector<std::string> SyncCallLog::calls() const
{
    std::lock_guard lock(logMutex);
    return *activeLog;
}

}  // namespace UtilsTest

// Definitions in the executable take the place of the C library's for every caller in the process.
extern "C" int fsync(int fd)
{
    // Recording comes before the call, so failed calls are listed too.
    UtilsTest::record("fsync " + UtilsTest::pathOf(fd));
    static const auto real = UtilsTest::next<int (*)(int)>("fsync");
    return real(fd);
}

extern "C" int rename(const char* from, const char* to) noexcept
{
    UtilsTest::record(std::string("rename ") + from + " " + to);
    static const auto real = UtilsTest::next<int (*)(const char*, const char*)>("rename");
    return real(from, to);
}
