// Slot events against the test token module: insertion, removal, re-insertion, a swapped token,
// a slot not seen before, and a module destroyed while a thread waits for an event.

#include "TestTokenModule.h"

#include "kestova/pkcs11/Pkcs11.h"

#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <thread>

using namespace kestova::pkcs11;

namespace {

class TestTokenEvents : public testing::Test {
protected:
    bool listed(const std::shared_ptr<Slot>& slot, bool withTokenOnly)
    {
        const auto slots = module->getSlots(withTokenOnly);
        return std::find(slots.begin(), slots.end(), slot) != slots.end();
    }

    // A token inserted into slot 0 whose session could not be opened once (CKR_TOKEN_NOT_PRESENT):
    // its slot, and the token object now marked gone.
    std::pair<std::shared_ptr<Slot>, std::shared_ptr<Token>> tokenFoundGone()
    {
        testModule.insert(0, R"({"serial": "1"})");
        const auto slot = module->waitForSlotEvent();
        const auto lost = slot->getToken();
        testModule.failCall("C_OpenSession", 1, CKR_TOKEN_NOT_PRESENT);
        EXPECT_THROW(lost->openSession(CKF_RW_SESSION), TokenNotPresentException);
        return {slot, lost};
    }

    TestTokenModule testModule{P11_TEST_TOKEN_KESTOVA};
    std::shared_ptr<Pkcs11> module = std::make_shared<Pkcs11>(P11_TEST_TOKEN_KESTOVA);
};

}  // namespace

TEST_F(TestTokenEvents, InsertionRemovalAndReinsertion)
{
    EXPECT_TRUE(module->getSlots(true).empty());

    testModule.insert(0, R"({"serial": "A1"})");
    const auto slot = module->waitForSlotEvent();
    EXPECT_EQ(slot->slotId(), 0u);
    const auto first = slot->getToken();
    ASSERT_NE(first, nullptr);
    EXPECT_EQ(first->getName(), "161");
    EXPECT_TRUE(listed(slot, true));

    testModule.remove(0);
    EXPECT_EQ(module->waitForSlotEvent(), slot);
    EXPECT_EQ(slot->getToken(), nullptr);
    EXPECT_FALSE(first->isPresent());
    EXPECT_FALSE(listed(slot, true));
    EXPECT_TRUE(listed(slot, false));

    testModule.insert(0, R"({"serial": "A1"})");
    EXPECT_EQ(module->waitForSlotEvent(), slot);
    const auto second = slot->getToken();
    ASSERT_NE(second, nullptr);
    EXPECT_NE(second, first);
    EXPECT_TRUE(second->isPresent());
    EXPECT_FALSE(first->isPresent());
    EXPECT_EQ(second->getName(), "161");
}

TEST_F(TestTokenEvents, AnEventOnASlotNotSeenBeforeCreatesIt)
{
    ASSERT_EQ(testModule.control().set_slot_count(4), 0);
    testModule.insert(3, R"({"serial": "3"})");
    EXPECT_EQ(module->getSlot(3), nullptr);
    const auto slot = module->waitForSlotEvent();
    EXPECT_EQ(slot->slotId(), 3u);
    EXPECT_EQ(module->getSlot(3), slot);
    EXPECT_NE(slot->getToken(), nullptr);
}

TEST_F(TestTokenEvents, ATokenSwappedBeforeTheSlotWasReadIsReplaced)
{
    testModule.insert(0, R"({"serial": "1", "label": "first"})");
    const auto slot = module->waitForSlotEvent();
    const auto first = slot->getToken();
    ASSERT_EQ(first->getName(), "1");

    // Both events are pending when the slot is read: it shows a present token, another one.
    testModule.remove(0);
    testModule.insert(0, R"({"serial": "2", "label": "second"})");
    module->waitForSlotEvent();
    const auto second = slot->getToken();
    ASSERT_NE(second, nullptr);
    EXPECT_NE(second, first);
    EXPECT_FALSE(first->isPresent());
    EXPECT_EQ(second->getName(), "2");
}

TEST_F(TestTokenEvents, AnEventForTheSameTokenKeepsItsObject)
{
    testModule.insert(0, R"({"serial": "1"})");
    const auto slot = module->waitForSlotEvent();
    const auto token = slot->getToken();
    CK_SLOT_INFO info{};
    module->functions().C_GetSlotInfo(0, &info);
    slot->update(info);
    EXPECT_EQ(slot->getToken(), token);
    EXPECT_TRUE(token->isPresent());
}

// A token whose information cannot be read during an event is still the token in use: only an
// identity read and found different replaces it.
TEST_F(TestTokenEvents, AFailedTokenReadDuringAnEventKeepsThePresentToken)
{
    testModule.insert(0, R"({"serial": "1"})");
    const auto slot = module->waitForSlotEvent();
    const auto token = slot->getToken();
    ASSERT_NE(token, nullptr);
    CK_SLOT_INFO info{};
    module->functions().C_GetSlotInfo(0, &info);
    testModule.failCall("C_GetTokenInfo", 1, CKR_DEVICE_ERROR);
    slot->update(info);
    EXPECT_EQ(slot->getToken(), token);
    EXPECT_TRUE(token->isPresent());
    EXPECT_NO_THROW(token->openSession(CKF_RW_SESSION));
}

// The other side of a failed read: an identity read now that differs from the token's, in either
// field, is another token; and a token whose identity could not be read when it arrived is taken
// for another one as soon as its identity can be read.
struct IdentityCase {
    const char* name;
    const char* first;
    const char* second;
    bool firstReadFails;
};

void PrintTo(const IdentityCase& identity, std::ostream* out)
{
    *out << identity.name;
}

const char* const kSerial1LabelA = R"({"serial": "1", "label": "a"})";

class TokenIdentityAtAnEvent : public TestTokenEvents, public testing::WithParamInterface<IdentityCase> {};

TEST_P(TokenIdentityAtAnEvent, AnotherOrAnUnknownIdentityGivesANewTokenObject)
{
    testModule.insert(0, GetParam().first);
    const auto slot = module->waitForSlotEvent();
    testModule.remove(0);
    module->waitForSlotEvent();
    if (GetParam().firstReadFails)
        testModule.failCall("C_GetTokenInfo", 1, CKR_DEVICE_ERROR);
    testModule.insert(0, GetParam().first);
    module->waitForSlotEvent();
    const auto before = slot->getToken();
    ASSERT_NE(before, nullptr);

    // Both events are pending when the slot is read, as in a swap.
    testModule.remove(0);
    testModule.insert(0, GetParam().second);
    module->waitForSlotEvent();
    const auto after = slot->getToken();
    ASSERT_NE(after, nullptr);
    EXPECT_NE(after, before);
    EXPECT_FALSE(before->isPresent());
    EXPECT_TRUE(after->isPresent());
}

INSTANTIATE_TEST_SUITE_P(
    Identities, TokenIdentityAtAnEvent,
    testing::Values(IdentityCase{"OtherSerial", kSerial1LabelA, R"({"serial": "2", "label": "a"})", false},
                    IdentityCase{"OtherLabel", kSerial1LabelA, R"({"serial": "1", "label": "b"})", false},
                    IdentityCase{"NeverRead", kSerial1LabelA, kSerial1LabelA, true}),
    [](const testing::TestParamInfo<IdentityCase>& info) { return info.param.name; });

TEST_F(TestTokenEvents, ATokenFoundAbsentBecomesUsableWhenReportedAgain)
{
    const auto [slot, lost] = tokenFoundGone();
    ASSERT_FALSE(lost->isPresent());

    testModule.remove(0);
    testModule.insert(0, R"({"serial": "1"})");
    module->waitForSlotEvent();
    const auto found = slot->getToken();
    ASSERT_NE(found, nullptr);
    EXPECT_NE(found, lost);
    EXPECT_NO_THROW(found->openSession(CKF_RW_SESSION));
}

// Not an event, but thrown all the same: only the caller can pause before it waits again.
TEST_F(TestTokenEvents, TokenNotPresentFromTheWaitReachesTheCallerAndTheNextWaitSeesTheEvent)
{
    testModule.failCall("C_WaitForSlotEvent", 1, CKR_TOKEN_NOT_PRESENT);
    testModule.insert(1, R"({"serial": "5"})");
    EXPECT_THROW(module->waitForSlotEvent(), TokenNotPresentException);
    EXPECT_EQ(module->waitForSlotEvent()->slotId(), 1u);
    EXPECT_EQ(testModule.count("C_WaitForSlotEvent"), 2u);
}

TEST_F(TestTokenEvents, AGeneralErrorFromTheWaitReachesTheCaller)
{
    testModule.failCall("C_WaitForSlotEvent", 1, CKR_GENERAL_ERROR);
    EXPECT_THROW(module->waitForSlotEvent(), GeneralErrorException);
}

TEST_F(TestTokenEvents, DestroyingTheModuleWakesTheWaiterAndClosesOnlyAfterItLeft)
{
    Pkcs11* raw = module.get();
    std::promise<void> started;
    auto waiter = std::async(std::launch::async, [raw, &started] {
        started.set_value();
        raw->waitForSlotEvent();
    });
    started.get_future().wait();
    // Let the waiter reach the module's blocking wait before the module object goes.
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    module.reset();
    EXPECT_THROW(waiter.get(), CryptokiNotInitializedException);
    EXPECT_EQ(testModule.count("C_Finalize"), 1u);
}

// A token found gone while the module still reports it present comes back at the next listing as
// a fresh object; the old one stays gone.
TEST_F(TestTokenEvents, ListingTheSlotsAgainReplacesATokenFoundGoneThatIsPresent)
{
    const auto [slot, lost] = tokenFoundGone();

    ASSERT_TRUE(listed(slot, true));
    const auto found = slot->getToken();
    ASSERT_NE(found, lost);
    EXPECT_FALSE(lost->isPresent());
    EXPECT_EQ(found->getName(), "1");
    EXPECT_NO_THROW(found->openSession(CKF_RW_SESSION));
}

// The event is consumed when the wait returns: a slot read that fails then must not lose it.
TEST_F(TestTokenEvents, AnEventWhoseSlotReadFailsIsSeenAtTheNextListing)
{
    testModule.insert(0, R"({"serial": "1"})");
    const auto slot = module->waitForSlotEvent();
    const auto token = slot->getToken();

    testModule.failCall("C_GetSlotInfo", 1, CKR_DEVICE_ERROR);
    testModule.remove(0);
    EXPECT_EQ(module->waitForSlotEvent(), slot);
    EXPECT_FALSE(listed(slot, true));
    EXPECT_FALSE(token->isPresent());

    testModule.failCall("C_GetSlotInfo", 1, CKR_DEVICE_ERROR);
    testModule.insert(0, R"({"serial": "2"})");
    EXPECT_EQ(module->waitForSlotEvent(), slot);
    ASSERT_TRUE(listed(slot, true));
    EXPECT_EQ(slot->getToken()->getName(), "2");
}

TEST_F(TestTokenEvents, AnEventOnAnUnknownSlotWhoseReadFailsGivesTheSlotWithoutAToken)
{
    ASSERT_EQ(testModule.control().set_slot_count(4), 0);
    testModule.failCall("C_GetSlotInfo", 1, CKR_DEVICE_ERROR);
    testModule.insert(3, R"({"serial": "3"})");
    const auto slot = module->waitForSlotEvent();
    EXPECT_EQ(slot->slotId(), 3u);
    EXPECT_EQ(slot->getToken(), nullptr);
    EXPECT_TRUE(listed(slot, true));
    EXPECT_EQ(slot->getToken()->getName(), "3");
}

// A slot in doubt that cannot be read keeps its state and fails the listing; the others are read.
TEST_F(TestTokenEvents, ASlotInDoubtThatCannotBeReadFailsTheListingAfterTheOthersWereRead)
{
    testModule.insert(0, R"({"serial": "1"})");
    testModule.insert(1, R"({"serial": "2"})");
    module->getSlots(true);
    const auto first = module->getSlot(0)->getToken();
    const auto second = module->getSlot(1)->getToken();
    // Both removals go unseen: each slot holds a token object the module no longer lists.
    testModule.control().remove_token(0);
    testModule.control().remove_token(1);
    testModule.control().clear_call_log();

    testModule.failCall("C_GetSlotInfo", 1, CKR_DEVICE_ERROR);
    EXPECT_THROW(module->getSlots(true), DeviceErrorException);
    EXPECT_EQ(testModule.count("C_GetSlotInfo"), 2u);
    EXPECT_NE(first->isPresent(), second->isPresent()) << "the slot read second has its answer applied";
    EXPECT_TRUE(module->getSlots(true).empty());
    EXPECT_FALSE(first->isPresent());
    EXPECT_FALSE(second->isPresent());
}

// The module lists the slot with a token: a failed read keeps the present token without a failure.
TEST_F(TestTokenEvents, AListedPresentTokenWhoseSlotCannotBeReadStaysListed)
{
    testModule.insert(0, R"({"serial": "1"})");
    const auto slot = module->waitForSlotEvent();
    const auto token = slot->getToken();
    testModule.control().clear_call_log();
    testModule.failCall("C_GetSlotInfo", 1, CKR_DEVICE_ERROR);
    EXPECT_TRUE(listed(slot, true));
    EXPECT_EQ(testModule.count("C_GetSlotInfo"), 1u);
    EXPECT_EQ(slot->getToken(), token);
    EXPECT_TRUE(token->isPresent());
}
