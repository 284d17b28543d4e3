// One bad answer from the module never hides a present token nor keeps a gone one listed: each call
// that a token-list rebuild or a PIN check makes fails once with each code a flaky card gives,
// while the real token monitor runs on the test token module with its own threads and events.
#include "ScreenTokenRig.h"
#include "TokenMonitor.h"
#include "TokenTasks.h"

#include "corvane/Application.h"
#include "corvane/Token.h"
#include "testsupport/TestTime.h"

#include <QCoreApplication>
#include <QSignalSpy>

#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <map>
#include <set>
#include <string>
#include <tuple>

namespace {

using namespace std::chrono_literals;
using namespace ScreenTest;
using Utils::TokenMonitor;

int argc = 1;
char arg0[] = "gui_token_faults_tests";
char* argv[] = {arg0, nullptr};

// The monitor's re-reads come a second apart, three of them: a few seconds cover them all.
constexpr auto kListingBound = 5s;

constexpr const char* kFirstId = "1000";   // serial 000003E8
constexpr const char* kSecondId = "2000";  // serial 000007D0

// The steps of a token's life, each with the calls it makes into the module.
enum class Step { Start, Insertion, PinCheck, Removal };

const std::set<std::string> kRebuildCalls = {"C_GetSlotList", "C_GetSlotInfo", "C_GetTokenInfo", "C_OpenSession",
                                             "C_FindObjectsInit", "C_FindObjects", "C_FindObjectsFinal",
                                             "C_GetAttributeValue"};
// A PIN check lists the slots, opens a session of its own and logs in; the token's id was read
// when the token was listed.
const std::set<std::string> kPinCheckCalls = {"C_GetSlotList", "C_GetSlotInfo", "C_GetTokenInfo", "C_OpenSession",
                                              "C_Login"};
// A removal lists the slots and reads the token that stays; the gone one is read no more.
const std::set<std::string> kRemovalCalls = {"C_GetSlotList", "C_GetSlotInfo", "C_GetTokenInfo"};
// The check's own calls: a failure of one of them is the answer to that check. The slot and token
// reads while listing the slots only tell whether the listed token was swapped; a failed one keeps it.
const std::set<std::string> kCallsThatCostTheCheck = {"C_GetSlotList", "C_OpenSession", "C_Login"};

bool makes(Step step, const std::string& call)
{
    switch (step) {
    case Step::Start:
    case Step::Insertion:
        return kRebuildCalls.contains(call);
    case Step::PinCheck:
        return kPinCheckCalls.contains(call);
    case Step::Removal:
        return kRemovalCalls.contains(call);
    }
    return false;
}

using Cell = std::tuple<const char*, CK_RV>;

class EachCallFailingOnce : public testing::TestWithParam<Cell> {
protected:
    EachCallFailingOnce()
    {
        if (!QCoreApplication::instance())
            new QCoreApplication(argc, argv);
        monitor = std::make_unique<TokenMonitor>();
    }

    // The main window's order: the application object goes first, the monitor later.
    ~EachCallFailingOnce() override
    {
        Corvane::Application::release();
        monitor.reset();
    }

    const char* call() const { return std::get<0>(GetParam()); }
    CK_RV code() const { return std::get<1>(GetParam()); }

    // The failure comes at the next call of the function, from whichever thread makes it.
    void failOnceIfMade(Step step)
    {
        armed = makes(step, call());
        if (armed) {
            ASSERT_EQ(rig.control().fail_call(call(), 1, code()), 0) << rig.control().last_error();
        }
    }

    bool failureCame() const
    {
        for (unsigned long i = 0; i < rig.control().call_count(); ++i) {
            ptt_call logged{};
            if (rig.control().get_call(i, &logged) == 0 && logged.injected && std::string(logged.function) == call())
                return true;
        }
        return false;
    }

    // Every cell tests what it names: a failure that never came would also spoil the next step.
    void expectFailureCame()
    {
        if (armed) {
            EXPECT_TRUE(failureCame()) << call() << " was not called";
        }
        rig.control().clear_faults();
        rig.control().clear_call_log();
        armed = false;
    }

    // Waits on the monitor's signal, never longer than the bound (scaled for the tree).
    bool eventually(const std::function<bool()>& condition)
    {
        QSignalSpy updated(monitor.get(), &TokenMonitor::tokenListUpdated);
        const auto deadline = std::chrono::steady_clock::now() + TestSupport::scaledLimit(kListingBound);
        while (!condition()) {
            const auto left =
                std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
            if (left <= 0ms)
                return false;
            updated.wait(static_cast<int>(left.count()));
        }
        return true;
    }

    bool listedWithFailureCome(const char* id)
    {
        return eventually([&] { return monitor->hasToken(id) && (!armed || failureCame()); });
    }

    static bool pinLogsIn(const char* id)
    {
        return !Widgets::verifyTokenPin(std::string(id), SecureString(kUserPin)).error;
    }

    TokenRig rig;
    std::unique_ptr<TokenMonitor> monitor;
    bool armed = false;
};

TEST_P(EachCallFailingOnce, APresentTokenIsListedAndTakesItsPinAndAGoneOneIsNot)
{
    rig.insert(0, TokenRig::token("000003E8", "anna"));
    // The module is loaded first: the search for modules reads them once per process.
    ASSERT_EQ(Corvane::Application::instance()->pkcs11Modules().size(), 1u);

    {
        SCOPED_TRACE("listed at start");
        failOnceIfMade(Step::Start);
        monitor->resetUser();
        EXPECT_TRUE(listedWithFailureCome(kFirstId));
        expectFailureCame();
        EXPECT_TRUE(pinLogsIn(kFirstId));
    }
    {
        SCOPED_TRACE("listed when put in");
        failOnceIfMade(Step::Insertion);
        rig.insert(1, TokenRig::token("000007D0", "bert"));
        EXPECT_TRUE(listedWithFailureCome(kSecondId));
        expectFailureCame();
        EXPECT_TRUE(pinLogsIn(kSecondId));
    }
    {
        SCOPED_TRACE("a PIN check");
        failOnceIfMade(Step::PinCheck);
        EXPECT_EQ(pinLogsIn(kFirstId), !(armed && kCallsThatCostTheCheck.contains(call())));
        expectFailureCame();
        EXPECT_TRUE(pinLogsIn(kFirstId)) << "the next check works";
        monitor->updateTokenList();
        EXPECT_TRUE(monitor->hasToken(kFirstId));
    }
    {
        SCOPED_TRACE("not listed when pulled");
        failOnceIfMade(Step::Removal);
        rig.remove(0);
        EXPECT_TRUE(eventually([&] { return !monitor->hasToken(kFirstId) && (!armed || failureCame()); }));
        expectFailureCame();
        EXPECT_TRUE(monitor->hasToken(kSecondId));
        EXPECT_TRUE(pinLogsIn(kSecondId));
    }
}

std::string cellName(const testing::TestParamInfo<Cell>& info)
{
    static const std::map<CK_RV, std::string> codes = {{CKR_TOKEN_NOT_PRESENT, "TokenNotPresent"},
                                                       {CKR_DEVICE_ERROR, "DeviceError"},
                                                       {CKR_DEVICE_REMOVED, "DeviceRemoved"},
                                                       {CKR_GENERAL_ERROR, "GeneralError"},
                                                       {CKR_SESSION_HANDLE_INVALID, "SessionHandleInvalid"}};
    return std::string(std::get<0>(info.param)).substr(2) + "_" + codes.at(std::get<1>(info.param));
}

INSTANTIATE_TEST_SUITE_P(TokenFaults, EachCallFailingOnce,
                         testing::Combine(testing::Values("C_GetSlotList", "C_GetSlotInfo", "C_GetTokenInfo",
                                                          "C_OpenSession", "C_FindObjectsInit", "C_FindObjects",
                                                          "C_FindObjectsFinal", "C_GetAttributeValue", "C_Login"),
                                          testing::Values(CKR_TOKEN_NOT_PRESENT, CKR_DEVICE_ERROR, CKR_DEVICE_REMOVED,
                                                          CKR_GENERAL_ERROR, CKR_SESSION_HANDLE_INVALID)),
                         cellName);

}  // namespace
