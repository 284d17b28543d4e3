// Slot events: non-blocking polls, blocked waits woken by insertion and by C_Finalize.
#include "TestTokenFixture.h"

#include <chrono>
#include <future>
#include <thread>

namespace TestToken {
namespace {

using namespace std::chrono_literals;

class TestTokenSlotEvents : public TestTokenTest {
protected:
    // Starts a blocking wait and makes sure it is blocked before returning.
    std::future<std::pair<CK_RV, CK_SLOT_ID>> startWait() {
        // The async policy forces a separate thread; a deferred call would not run until its
        // result was asked for.
        auto wait = std::async(std::launch::async, [this] {
            // A value that matches no slot in these tests, so a slot number that was not written
            // shows up in the comparison.
            CK_SLOT_ID slot = ~0UL;
            CK_RV rv = p11().C_WaitForSlotEvent(0, &slot, nullptr);
            return std::make_pair(rv, slot);
        });
        // A call still running after 100 ms is taken as blocked.
        EXPECT_EQ(wait.wait_for(100ms), std::future_status::timeout);
        return wait;
    }
};

TEST_F(TestTokenSlotEvents, NonBlockingWaitReportsNoEventThenTheChangedSlot) {
    CK_SLOT_ID slot;
    EXPECT_EQ(p11().C_WaitForSlotEvent(CKF_DONT_BLOCK, &slot, nullptr), CKR_NO_EVENT);
    // Insertion raises one event for slot 1. The next poll consumes it, and the one after that
    // finds nothing.
    ASSERT_EQ(control().insert_token(1, "{}"), 0);
    ASSERT_EQ(p11().C_WaitForSlotEvent(CKF_DONT_BLOCK, &slot, nullptr), CKR_OK);
    EXPECT_EQ(slot, 1u);
    EXPECT_EQ(p11().C_WaitForSlotEvent(CKF_DONT_BLOCK, &slot, nullptr), CKR_NO_EVENT);
}

TEST_F(TestTokenSlotEvents, BlockedWaitIsWokenByInsertion) {
    // The future waits for its thread when destroyed, so the wait has to be woken before the test
    // can end.
    auto wait = startWait();
    ASSERT_EQ(control().insert_token(1, R"({"serial": "2"})"), 0);
    ASSERT_EQ(wait.wait_for(5s), std::future_status::ready);
    auto [rv, slot] = wait.get();
    EXPECT_EQ(rv, CKR_OK);
    EXPECT_EQ(slot, 1u);
    CK_SLOT_INFO info;
    ASSERT_EQ(p11().C_GetSlotInfo(1, &info), CKR_OK);
    EXPECT_TRUE(info.flags & CKF_TOKEN_PRESENT);
}

TEST_F(TestTokenSlotEvents, BlockedWaitIsWokenByRemoval) {
    auto wait = startWait();
    ASSERT_EQ(control().remove_token(0), 0);
    ASSERT_EQ(wait.wait_for(5s), std::future_status::ready);
    // Removal counts as a slot event like insertion, and the waiter learns which slot changed.
    EXPECT_EQ(wait.get(), std::make_pair(CKR_OK, CK_SLOT_ID{0}));
    CK_SLOT_INFO info;
    ASSERT_EQ(p11().C_GetSlotInfo(0, &info), CKR_OK);
    EXPECT_FALSE(info.flags & CKF_TOKEN_PRESENT);
}

TEST_F(TestTokenSlotEvents, FinalizeWakesEveryWaiterWithNotInitialized) {
    auto first = startWait();
    // Two waiters show that C_Finalize wakes all of them and not just one.
    auto second = startWait();
    ASSERT_EQ(p11().C_Finalize(nullptr), CKR_OK);
    for (auto* wait : {&first, &second}) {
        ASSERT_EQ(wait->wait_for(5s), std::future_status::ready);
        // Only the return code is compared, as no slot changed.
        EXPECT_EQ(wait->get().first, CKR_CRYPTOKI_NOT_INITIALIZED);
    }
}

}  // namespace
}  // namespace TestToken
