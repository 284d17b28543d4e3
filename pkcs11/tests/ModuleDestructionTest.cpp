// A module object destroyed while another thread waits for a slot event, on each of the
// destructor's three paths, against a tiny module whose wait the test controls. The sanitizer
// build sees any use of the object's private part after it was freed, and any part never freed.

#include "kestova/pkcs11/Exceptions.h"
#include "kestova/pkcs11/Pkcs11.h"

#include <dlfcn.h>
#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <memory>

using namespace kestova::pkcs11;
using namespace std::chrono_literals;

namespace {

// Long enough for a loaded machine; reached only when the behaviour is wrong.
constexpr auto kPatience = 20s;

// The controls of BlockingWaitModule.c, in the same loaded copy as the module object's.
class BlockingWaitModule {
public:
    BlockingWaitModule() : handle_(dlopen(BLOCKING_WAIT_MODULE, RTLD_NOW))
    {
        if (handle_ == nullptr)
            throw std::runtime_error(dlerror());
    }
    ~BlockingWaitModule() { dlclose(handle_); }
    BlockingWaitModule(const BlockingWaitModule&) = delete;
    BlockingWaitModule& operator=(const BlockingWaitModule&) = delete;

    void reset(CK_RV initializeResult, CK_RV finalizeResult) const
    {
        control<void (*)(CK_RV, CK_RV)>("bwm_reset")(initializeResult, finalizeResult);
    }
    bool waitForWaiter() const
    {
        return control<int (*)(int)>("bwm_wait_for_waiter")(static_cast<int>(kPatience / 1ms)) != 0;
    }
    void postEvent() const { control<void (*)()>("bwm_post_event")(); }
    void endWaits() const { control<void (*)()>("bwm_end_waits")(); }

private:
    template <typename Function>
    Function control(const char* name) const
    {
        return reinterpret_cast<Function>(dlsym(handle_, name));
    }

    void* handle_;
};

struct DestructionPath {
    const char* name;  // of the test case
    CK_RV initializeResult;  // CKR_CRYPTOKI_ALREADY_INITIALIZED: another owner initialised it
    CK_RV finalizeResult;
    bool destructionWakesTheWaiter;
};

const DestructionPath kPaths[] = {
    {"FinalisedByThisObject", CKR_OK, CKR_OK, true},
    {"InitialisedByAnotherOwner", CKR_CRYPTOKI_ALREADY_INITIALIZED, CKR_OK, false},
    {"FinalizeFails", CKR_OK, CKR_GENERAL_ERROR, false},
};

class ModuleDestruction : public testing::TestWithParam<DestructionPath> {
protected:
    const BlockingWaitModule control;
};

}  // namespace

INSTANTIATE_TEST_SUITE_P(Paths, ModuleDestruction, testing::ValuesIn(kPaths),
                         [](const testing::TestParamInfo<DestructionPath>& info) { return info.param.name; });

// Where the destructor can wake the waiter it waits until the waiter has left; where it cannot, it
// returns at once and the waiter, let go later by an event, leaves through a gate still there.
TEST_P(ModuleDestruction, AThreadWaitingForAnEventLeavesSafely)
{
    const DestructionPath& path = GetParam();
    control.reset(path.initializeResult, path.finalizeResult);
    auto module = std::make_unique<Pkcs11>(BLOCKING_WAIT_MODULE);
    auto waiter = std::async(std::launch::async, [raw = module.get()] { raw->waitForSlotEvent(); });
    const bool waiting = control.waitForWaiter();
    EXPECT_TRUE(waiting);
    if (!waiting)
        control.endWaits();  // the waiter leaves as soon as it comes
    // Destroyed only once the waiter is inside: before that it still needs the object.
    std::future<void> destruction;
    if (waiting)
        destruction = std::async(std::launch::async, [&module] { module.reset(); });

    if (destruction.valid() && !path.destructionWakesTheWaiter) {
        EXPECT_EQ(destruction.wait_for(kPatience), std::future_status::ready)
            << "the destructor waits for a waiter nothing wakes";
        control.postEvent();  // the event the waiter was blocked on
    }
    const bool left = waiter.wait_for(kPatience) == std::future_status::ready;
    EXPECT_TRUE(left) << "the waiter is still blocked";
    if (!left)
        control.endWaits();  // lets everything unwind so that the test ends
    EXPECT_THROW(waiter.get(), CryptokiNotInitializedException);
    if (destruction.valid())
        destruction.get();
    module.reset();
}
