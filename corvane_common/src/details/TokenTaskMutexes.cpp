#include "TokenTaskMutexes.h"

#include <map>
#include <utility>

namespace Corvane::details {

namespace {

using Key = std::pair<const void*, CK_SLOT_ID>;

// A library loaded twice is one library with one handle, so the handle names it. An entry's
// handle cannot be reused by another library while a token object holds the mutex, since that
// object holds the module and so keeps the library loaded.
struct Registry {
    std::mutex mutex;
    std::map<Key, std::weak_ptr<std::recursive_mutex>> mutexes;
};

Registry& registry()
{
    // Never destroyed: a pool task that outlives the exit of main may still make token objects.
    static Registry* const instance = new Registry;
    return *instance;
}

}  // namespace

std::shared_ptr<std::recursive_mutex> tokenTaskMutex(const void* libraryHandle, CK_SLOT_ID slot)
{
    Registry& known = registry();
    const std::lock_guard lock(known.mutex);
    std::erase_if(known.mutexes, [](const auto& entry) { return entry.second.expired(); });
    std::weak_ptr<std::recursive_mutex>& entry = known.mutexes[{libraryHandle, slot}];
    std::shared_ptr<std::recursive_mutex> mutex = entry.lock();
    if (!mutex) {
        mutex = std::make_shared<std::recursive_mutex>();
        entry = mutex;
    }
    return mutex;
}

}  // namespace Corvane::details
