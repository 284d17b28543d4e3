#pragma once

#include <condition_variable>
#include <cstddef>
#include <memory>
#include <mutex>

namespace kestova::pkcs11 {

// Counts the threads inside a module's code, so that the module object closes the library and
// frees itself only after the last one has left (a slot-event waiter woken by C_Finalize).
// Once closed, new entries throw CryptokiNotInitializedException without touching the module.
class CallGate {
public:
    // Held for the length of one call; a null gate admits everything.
    class Pass {
    public:
        explicit Pass(CallGate* gate);
        ~Pass();
        Pass(const Pass&) = delete;  // one entry, one exit
        Pass& operator=(const Pass&) = delete;

    private:
        CallGate* gate_;
    };

    void close();
    void waitUntilEmpty();
    // Closes the gate and keeps `owner` (what holds the gate) until the last thread inside has left;
    // that thread releases it. With nobody inside it is released before this returns: the caller
    // touches the gate no more.
    void closeAndReleaseWhenEmpty(std::shared_ptr<void> owner);

private:
    void enter();
    void leave();

    std::mutex mutex_;
    std::condition_variable allLeft_;
    std::size_t inside_ = 0;
    bool closed_ = false;
    std::shared_ptr<void> owner_;  // released by the last thread to leave
};

}  // namespace kestova::pkcs11
