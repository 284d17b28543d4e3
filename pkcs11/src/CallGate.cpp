#include "kestova/pkcs11/CallGate.h"

#include "kestova/pkcs11/Exceptions.h"

namespace kestova::pkcs11 {

CallGate::Pass::Pass(CallGate* gate) : gate_(gate)
{
    if (gate_ != nullptr)
        gate_->enter();
}

CallGate::Pass::~Pass()
{
    if (gate_ != nullptr)
        gate_->leave();
}

void CallGate::enter()
{
    std::lock_guard lock(mutex_);
    if (closed_)
        throw CryptokiNotInitializedException();
    ++inside_;
}

void CallGate::leave()
{
    std::shared_ptr<void> lastOwner;
    {
        // Notified under the lock: the closing thread may destroy the gate as soon as it sees zero.
        std::lock_guard lock(mutex_);
        if (--inside_ == 0) {
            allLeft_.notify_all();
            lastOwner = std::move(owner_);
        }
    }
    // Released out here, as it may hold this gate.
}

void CallGate::close()
{
    std::lock_guard lock(mutex_);
    closed_ = true;
}

void CallGate::closeAndReleaseWhenEmpty(std::shared_ptr<void> owner)
{
    std::shared_ptr<void> releasedNow;
    {
        std::lock_guard lock(mutex_);
        closed_ = true;
        if (inside_ > 0)
            owner_ = std::move(owner);
        else
            releasedNow = std::move(owner);
    }
    // Released out here, as it may hold this gate.
}

void CallGate::waitUntilEmpty()
{
    std::unique_lock lock(mutex_);
    allLeft_.wait(lock, [this] { return inside_ == 0; });
}

}  // namespace kestova::pkcs11
