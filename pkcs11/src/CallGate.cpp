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
    // Notified under the lock: the closing thread may destroy the gate as soon as it sees zero.
    std::lock_guard lock(mutex_);
    if (--inside_ == 0)
        allLeft_.notify_all();
}

void CallGate::close()
{
    std::lock_guard lock(mutex_);
    closed_ = true;
}

void CallGate::waitUntilEmpty()
{
    std::unique_lock lock(mutex_);
    allLeft_.wait(lock, [this] { return inside_ == 0; });
}

}  // namespace kestova::pkcs11
