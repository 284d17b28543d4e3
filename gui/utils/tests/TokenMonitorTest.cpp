// The token monitor with real threads and real slot events: the test token module, loaded by
// the real application object, gets its tokens from a state directory that the tests change
// while the monitor runs; SoftHSM2 stands for a module that cannot wait for events.
#include "TokenMonitor.h"
#include "TokenRig.h"

#include "CapturingLogger.h"
#include "CertTool.h"
#include "corvane/Application.h"
#include "corvane/details/ApplicationImpl.h"
#include "kestova/pkcs11/Pkcs11.h"
#include "p11testtoken/p11_test_token.h"
#include "softhsm/SoftHsmFixture.h"
#include "testsupport/EventWait.h"

#include <QCoreApplication>
#include <QSignalSpy>
#include <QTest>

#include <gtest/gtest.h>

#include <dlfcn.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>
#include <time.h>

#include <functional>
#include <thread>
#include <vector>

namespace {

using namespace std::chrono_literals;
using Primitives::TokenDesc;
using TestSupport::waitFor;
using Utils::TokenMonitor;

int argc = 1;
char arg0[] = "gui_token_monitor_tests";
char* argv[] = {arg0, nullptr};

std::string hex(const std::vector<unsigned char>& bytes)
{
    static const char digits[] = "0123456789abcdef";
    std::string text;
    for (unsigned char byte : bytes) {
        text += digits[byte >> 4];
        text += digits[byte & 15];
    }
    return text;
}

double processCpuSeconds()
{
    timespec now{};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &now);
    return now.tv_sec + now.tv_nsec / 1e9;
}

TokenDesc desc(int model, const char* id, bool hasAccounts, bool userBlocked, bool adminBlocked,
               QHash<QString, int> accounts = {})
{
    return {model, id, hasAccounts, userBlocked, adminBlocked, accounts};
}

QStringList ids(const QList<TokenDesc>& tokens)
{
    QStringList list;
    for (const TokenDesc& token : tokens)
        list.append(token.id);
    return list;
}

class TokenMonitorTest : public ::testing::Test {
protected:
    TokenMonitorTest()
    {
        if (!QCoreApplication::instance())
            new QCoreApplication(argc, argv);
    }

    // The main window's order: the application object goes first, the monitor later.
    ~TokenMonitorTest() override
    {
        Corvane::Application::release();
        monitor.reset();
    }

    void startGreeterMode()
    {
        monitor = std::make_unique<TokenMonitor>();
        monitor->resetUser();
    }

    testing::AssertionResult waitForIds(const QStringList& expected)
    {
        return waitFor([&] { return ids(monitor->tokens()) == expected; });
    }

    TokenRig rig;
    std::unique_ptr<TokenMonitor> monitor;
};

TEST_F(TokenMonitorTest, InsertedTokenIsReadOnceAndRemovedTokenGoes)
{
    CorvaneTest::CertTool certificates;
    const std::string der = hex(certificates.certificateDer(certificates.selfSigned({-3600, 10 * 86400 + 3600})));
    rig.allowLocally({{"alice", "1000"}, {"bob", "1000"}});
    rig.insert(0, TokenRig::tokenJson("000003E8",
                                      {{"alice", true, "0a0b"}, {"bob", false, "0c0d"}, {"carol", true, "0e0f"}},
                                      {{"0a0b", der}}));
    rig.installApplication();
    startGreeterMode();
    ASSERT_EQ(monitor->tokens(), (QList<TokenDesc>{desc(0, "1000", true, false, false, {{"alice", 10}})}));
    EXPECT_EQ(monitor->usersOfToken(monitor->tokens().front()), (QList<Username>{{"alice", {}}, {"bob", {}}}));

    QSignalSpy updated(monitor.get(), &TokenMonitor::tokenListUpdated);
    rig.insert(1, TokenRig::tokenJson("000007D0", {}, {}, R"({"user_attempts_left": 0, "so_attempts_left": 0})"));
    ASSERT_TRUE(waitForIds({"1000", "2000"}));
    EXPECT_EQ(monitor->tokens().back(), desc(0, "2000", false, true, true));
    EXPECT_GE(updated.count(), 1);

    rig.remove(0);
    ASSERT_TRUE(waitForIds({"2000"}));
    EXPECT_FALSE(monitor->hasToken("1000"));
    EXPECT_FALSE(monitor->hasTokenForUser({"alice", {}}));
}

TEST_F(TokenMonitorTest, NewTokensOfOneRebuildFollowTheOldOnesInIdOrder)
{
    rig.allowLocally({{"u30", "30"}, {"u20", "20"}});
    rig.insert(0, TokenRig::tokenJson("0000001E", {{"u30", false, "01"}}));
    rig.installApplication();
    startGreeterMode();
    ASSERT_EQ(ids(monitor->tokens()), QStringList{"30"});

    // Three tokens arrive before the main thread rebuilds: one rebuild reads them all.
    rig.insert(1, TokenRig::tokenJson("0000000C", {}));
    rig.insert(2, TokenRig::tokenJson("0000000B", {}));
    rig.insert(3, TokenRig::tokenJson("00000014", {{"u20", false, "02"}}));
    const auto listed = [] { return Corvane::Application::instance()->tokens().size(); };
    for (int waited = 0; listed() < 4 && waited < 10000; waited += 10)
        std::this_thread::sleep_for(10ms);
    monitor->updateTokenList();
    EXPECT_EQ(ids(monitor->tokens()), (QStringList{"30", "20", "11", "12"}));
}

TEST_F(TokenMonitorTest, LockScreenListsOnlyTokensOfItsUserAndUpdatesKeepTheirPlace)
{
    rig.allowLocally({{"alice", "1000"}, {"bob", "2000"}});
    rig.insert(0, TokenRig::tokenJson("000003E8", {{"alice", false, "01"}}));
    rig.insert(1, TokenRig::tokenJson("000007D0", {{"bob", false, "02"}}));
    rig.insert(2, TokenRig::tokenJson("00000BB8", {}));
    rig.installApplication();
    monitor = std::make_unique<TokenMonitor>();
    monitor->setUser({"bob", {}});
    ASSERT_EQ(ids(monitor->tokens()), QStringList{"2000"});
    EXPECT_EQ(monitor->findTokenByUser({"bob", {}})->id, "2000");
    EXPECT_FALSE(monitor->findTokenByUser({"alice", {}}));

    // The greeter after a failed lock screen: the entry stays, the others join it.
    monitor->resetUser();
    ASSERT_EQ(ids(monitor->tokens()), (QStringList{"2000", "1000", "3000"}));

    QSignalSpy updated(monitor.get(), &TokenMonitor::tokenListUpdated);
    monitor->updateToken(desc(1, "9999", true, true, false));
    EXPECT_EQ(updated.count(), 0);
    const TokenDesc blocked = desc(0, "1000", true, true, false);
    monitor->updateToken(blocked);
    EXPECT_EQ(updated.count(), 1);
    EXPECT_EQ(monitor->tokens().at(1), blocked);
    EXPECT_TRUE(monitor->usersOfToken(desc(0, "9999", true, false, false)).isEmpty());
}

TEST_F(TokenMonitorTest, UnreadableTokenIsLeftOutAndLoggedWhileTheOthersAreListed)
{
    rig.allowLocally({{"alice", "1000"}});
    // alice's certificate is missing: her account is listed without a days-left value.
    rig.insert(0, TokenRig::tokenJson("000003E8", {{"alice", true, "0a0b"}}));
    rig.insert(1, TokenRig::damagedTokenJson("000007D0"));
    auto log = CapturingLogger::install();
    rig.installApplication();
    startGreeterMode();
    EXPECT_EQ(monitor->tokens(), (QList<TokenDesc>{desc(0, "1000", true, false, false)}));
    EXPECT_TRUE(log->anyContains("Token 2000 left out of the list: "));
    EXPECT_TRUE(log->anyContains("Certificate of alice on token 1000 not read: "));
}

TEST_F(TokenMonitorTest, TokenWhoseFirstReadFailsIsReadAgainWithoutASlotEvent)
{
    rig.insert(0, TokenRig::tokenJson("000003E8", {}));
    auto log = CapturingLogger::install();
    rig.installApplication();
    const auto& module = Corvane::Application::instance()->pkcs11Modules().front();
    auto* control = reinterpret_cast<ptt_get_control_api_fn>(
        dlsym(module->libraryHandle(), "ptt_get_control_api"))();
    // The card answers badly once while it is being seated.
    control->fail_call("C_FindObjectsInit", 1, CKR_DEVICE_ERROR);
    startGreeterMode();
    EXPECT_TRUE(monitor->tokens().isEmpty());
    EXPECT_TRUE(log->anyContains("Token 1000 left out of the list: "));
    ASSERT_TRUE(waitForIds({"1000"}));
}

TEST_F(TokenMonitorTest, TokenThatKeepsFailingIsReadAgainOnlyAFewTimes)
{
    rig.insert(0, TokenRig::damagedTokenJson("000003E8"));
    rig.installApplication();
    startGreeterMode();
    QSignalSpy updated(monitor.get(), &TokenMonitor::tokenListUpdated);
    QTest::qWait(5000);  // three re-reads, a second apart, and then no more
    EXPECT_TRUE(monitor->tokens().isEmpty());
    EXPECT_EQ(updated.count(), 3);
}

TEST_F(TokenMonitorTest, AnAccountIsOnlyOnTheTokenItsLocalRecordNames)
{
    // Both tokens grant alice on this host; the local users description ties her to the second.
    rig.allowLocally({{"alice", "2000"}});
    rig.insert(0, TokenRig::tokenJson("000003E8", {{"alice", false, "01"}}));
    rig.insert(1, TokenRig::tokenJson("000007D0", {{"alice", false, "02"}}));
    rig.installApplication();
    startGreeterMode();
    EXPECT_EQ(monitor->tokens(),
              (QList<TokenDesc>{desc(0, "2000", true, false, false), desc(0, "1000", false, false, false)}));
    EXPECT_TRUE(monitor->usersOfToken(desc(0, "1000", false, false, false)).isEmpty());
}

TEST_F(TokenMonitorTest, ASlotEventGivesATokenThatKeepsFailingItsFewReReadsAgain)
{
    rig.insert(0, TokenRig::damagedTokenJson("000003E8"));
    rig.installApplication();
    startGreeterMode();
    QTest::qWait(4000);  // its three re-reads are over
    QSignalSpy updated(monitor.get(), &TokenMonitor::tokenListUpdated);
    rig.insert(1, TokenRig::tokenJson("000007D0", {}));
    ASSERT_TRUE(waitForIds({"2000"}));
    QTest::qWait(4000);
    EXPECT_GE(updated.count(), 4) << "the event's rebuild and three more re-reads";
}

TEST_F(TokenMonitorTest, ATokenListThatCannotBeHadIsReadAgainWithoutASlotEvent)
{
    rig.insert(0, TokenRig::tokenJson("000003E8", {}));
    rig.installApplication();
    const auto& module = Corvane::Application::instance()->pkcs11Modules().front();
    auto* control = reinterpret_cast<ptt_get_control_api_fn>(
        dlsym(module->libraryHandle(), "ptt_get_control_api"))();
    control->fail_call("C_GetSlotList", 1, CKR_DEVICE_ERROR);
    startGreeterMode();
    EXPECT_TRUE(monitor->tokens().isEmpty());
    ASSERT_TRUE(waitForIds({"1000"}));
}

// Every model that a module of the test token offers, inserted together: the models the screens
// know are listed with their blocked flags (one token of each maker with only the user PIN
// blocked, one with only the administrator PIN), those without a user-PIN count are left out.
struct ModelToken {
    const char* serialHex;
    const char* fields;  // what makes the model, and the counters
};

struct ModuleModels {
    const char* name;
    const char* modulePath;
    const char* fileName;
    std::vector<ModelToken> tokens;
    QList<TokenDesc> listed;
};

void PrintTo(const ModuleModels& models, std::ostream* out)
{
    *out << models.name;
}

const ModuleModels kModuleModels[] = {
    {"Kestova",
     P11_TEST_TOKEN_KESTOVA,
     "p11_test_token_kestova.so",
     {{"0000000A", R"({"firmware_version": [29, 9], "user_attempts_left": 0, "so_attempts_left": 2})"},
      {"0000000B", R"({"firmware_version": [30, 0], "user_attempts_left": 2, "so_attempts_left": 0})"},
      {"0000000C", R"({"model": "Kestova Zeno", "token_type": 2,
                       "user_attempts_left": 0, "so_attempts_left": 2})"},
      {"0000000D", R"({"model": "Kestova Sero", "user_attempts_left": 2, "so_attempts_left": 0,
                       "vendor_token_info": {"common_storage": true, "additional_storages": 1}})"},
      {"0000000E", R"({"model": "YubiKey 5"})"},
      {"0000000F", R"({"model": "Kestova Other", "token_type": 5})"}},
     {desc(0, "10", false, true, false), desc(1, "11", false, false, true), desc(2, "12", false, true, false),
      desc(3, "13", false, false, true)}},
    {"JaCarta",
     P11_TEST_TOKEN_JACARTA,
     "p11_test_token_jacarta.so",
     // The GOST model reports no administrator count: never blocked on the screens.
     {{"4A47", R"({"model": "JaCarta GOST 2.0", "user_attempts_left": 2, "so_attempts_left": 0})"},
      {"4A43", R"({"model": "JaCarta Laser", "user_attempts_left": 0, "so_attempts_left": 2})"},
      {"4A44", R"({"model": "JaCarta Laser", "user_attempts_left": 2, "so_attempts_left": 0})"},
      {"4A50", R"({"model": "JaCarta PRO"})"}},
     {desc(5, "4A43-PKI", false, true, false), desc(5, "4A44-PKI", false, false, true),
      desc(4, "4A47-GOST", false, false, false)}},
};

class EveryModelOfAModule : public ::testing::TestWithParam<ModuleModels> {
protected:
    EveryModelOfAModule()
    {
        if (!QCoreApplication::instance())
            new QCoreApplication(argc, argv);
    }
    ~EveryModelOfAModule() override
    {
        Corvane::Application::release();
        monitor.reset();
    }

    TokenRig rig{6, GetParam().modulePath, GetParam().fileName};
    std::unique_ptr<TokenMonitor> monitor;
};

TEST_P(EveryModelOfAModule, IsListedWithItsBlockedFlags)
{
    const std::vector<ModelToken>& tokens = GetParam().tokens;
    for (std::size_t slot = 0; slot < tokens.size(); ++slot)
        rig.insert(int(slot), TokenRig::tokenJson(tokens[slot].serialHex, {}, {}, tokens[slot].fields));
    rig.installApplication();
    monitor = std::make_unique<TokenMonitor>();
    monitor->resetUser();
    EXPECT_EQ(monitor->tokens(), GetParam().listed);
}

INSTANTIATE_TEST_SUITE_P(TokenMonitor, EveryModelOfAModule, ::testing::ValuesIn(kModuleModels),
                         [](const ::testing::TestParamInfo<ModuleModels>& info) { return info.param.name; });

// A wait that comes back at once every time, failing or reporting an event that is none.
class WaitReturningAtOnce : public TokenMonitorTest, public ::testing::WithParamInterface<CK_RV> {};

TEST_P(WaitReturningAtOnce, DoesNotSpinAndTheThreadRecovers)
{
    rig.installApplication();
    const auto& module = Corvane::Application::instance()->pkcs11Modules().front();
    auto* control = reinterpret_cast<ptt_get_control_api_fn>(
        dlsym(module->libraryHandle(), "ptt_get_control_api"))();
    control->fail_call("C_WaitForSlotEvent", 0, GetParam());

    startGreeterMode();
    const double before = processCpuSeconds();
    QTest::qWait(2000);
    EXPECT_LT(processCpuSeconds() - before, 0.5) << "a spinning thread would use most of the two seconds";
    EXPECT_GE(control->count_calls("C_WaitForSlotEvent"), 2u);

    control->clear_faults();
    rig.insert(0, TokenRig::tokenJson("000003E8", {}));
    ASSERT_TRUE(waitForIds({"1000"}));
}

INSTANTIATE_TEST_SUITE_P(TokenMonitor, WaitReturningAtOnce,
                         ::testing::Values(CKR_GENERAL_ERROR, CKR_OK, CKR_TOKEN_NOT_PRESENT));

TEST_F(TokenMonitorTest, DestroyingTheMonitorEndsItsBlockedThreads)
{
    rig.insert(0, TokenRig::tokenJson("000003E8", {}));
    rig.installApplication();
    startGreeterMode();
    ASSERT_EQ(ids(monitor->tokens()), QStringList{"1000"});
    QTest::qWait(100);  // the thread is blocked in its wait by now
    const auto started = std::chrono::steady_clock::now();
    monitor.reset();
    EXPECT_LT(std::chrono::steady_clock::now() - started, 5s) << "finalising the module ends the wait at once";
}

// Returning from main ends the process although the monitor could not finalise its module: the
// module's own static objects go at exit, and a thread still inside its slot-event wait would hold
// them for ever. The run is a child process, which must exit within the limit.
enum class UnfinalisedModule { finalizeFails, initialisedElsewhere };

class ExitWithUnfinalisedModule : public TokenMonitorTest, public ::testing::WithParamInterface<UnfinalisedModule> {
protected:
    // The body of the child: monitor, fault, release in the main window's order, return from main.
    [[noreturn]] void runChild()
    {
        if (GetParam() == UnfinalisedModule::initialisedElsewhere) {
            void* other = dlopen((rig.directory() / "lib" / "p11_test_token_kestova.so").c_str(), RTLD_NOW);
            CK_FUNCTION_LIST* functions = nullptr;
            if (other == nullptr
                || reinterpret_cast<CK_C_GetFunctionList>(dlsym(other, "C_GetFunctionList"))(&functions) != CKR_OK
                || functions->C_Initialize(nullptr) != CKR_OK)
                _exit(3);
        }
        rig.installApplication();
        startGreeterMode();
        const auto& module = Corvane::Application::instance()->pkcs11Modules().front();
        auto* control = reinterpret_cast<ptt_get_control_api_fn>(
            dlsym(module->libraryHandle(), "ptt_get_control_api"))();
        if (ids(monitor->tokens()) != QStringList{"1000"})
            _exit(4);
        QTest::qWait(300);  // the thread is in its wait by now
        control->fail_call("C_Finalize", 1, CKR_GENERAL_ERROR);
        Corvane::Application::release();
        monitor.reset();
        std::exit(0);
    }
};

TEST_P(ExitWithUnfinalisedModule, TheProcessEndsWhenMainReturns)
{
    rig.insert(0, TokenRig::tokenJson("000003E8", {}));
    const pid_t child = fork();
    ASSERT_NE(child, -1);
    if (child == 0)
        runChild();
    int status = 0;
    pid_t ended = 0;
    for (int waited = 0; waited < 15000 && ended == 0; waited += 50) {
        ended = waitpid(child, &status, WNOHANG);
        if (ended == 0)
            std::this_thread::sleep_for(50ms);
    }
    if (ended == 0) {
        kill(child, SIGKILL);
        waitpid(child, &status, 0);
        FAIL() << "the process did not end after returning from main";
    }
    ASSERT_TRUE(WIFEXITED(status)) << "status " << status;
    EXPECT_EQ(WEXITSTATUS(status), 0);
}

INSTANTIATE_TEST_SUITE_P(TokenMonitor, ExitWithUnfinalisedModule,
                         ::testing::Values(UnfinalisedModule::finalizeFails, UnfinalisedModule::initialisedElsewhere),
                         [](const ::testing::TestParamInfo<UnfinalisedModule>& info) {
                             return info.param == UnfinalisedModule::finalizeFails ? "FinalizeFails"
                                                                                   : "InitialisedElsewhere";
                         });

// SoftHSM2 cannot block for slot events; its thread must neither spin nor take the others down.
// Its configuration and local users are the rig's files, not this host's.
class SoftHsmApplication : public Corvane::details::ApplicationImpl {
public:
    using ApplicationImpl::ApplicationImpl;
    Modules findPkcs11Modules() override
    {
        return {std::make_shared<kestova::pkcs11::Pkcs11>(SoftHsm::Fixture::kLibrary)};
    }
};

// SoftHSM2 answers a question for an event with "no event" and refuses to block: its thread asks
// now and then, without spinning, and does not hold the monitor's destruction.
TEST_F(TokenMonitorTest, ModuleWithoutBlockingWaitNeitherSpinsNorHoldsTheEnd)
{
    SoftHsm::Fixture softHsm;
    Corvane::Application::setInstance(std::make_unique<SoftHsmApplication>(rig.files()));
    startGreeterMode();
    const double before = processCpuSeconds();
    QTest::qWait(2000);
    EXPECT_LT(processCpuSeconds() - before, 0.5) << "a spinning thread would use most of the two seconds";
    Corvane::Application::release();
    const auto started = std::chrono::steady_clock::now();
    monitor.reset();
    EXPECT_LT(std::chrono::steady_clock::now() - started, 2s);
}

// A module that can wait for events neither way: its thread says so once and ends.
TEST_F(TokenMonitorTest, ModuleThatCannotWaitForEventsEndsItsThread)
{
    auto log = CapturingLogger::install();
    rig.installApplication();
    const auto& module = Corvane::Application::instance()->pkcs11Modules().front();
    auto* control = reinterpret_cast<ptt_get_control_api_fn>(
        dlsym(module->libraryHandle(), "ptt_get_control_api"))();
    control->fail_call("C_WaitForSlotEvent", 0, CKR_FUNCTION_NOT_SUPPORTED);
    startGreeterMode();
    ASSERT_TRUE(waitFor([&] { return log->anyContains("cannot wait for token events"); }));
    QTest::qWait(500);
    EXPECT_EQ(control->count_calls("C_WaitForSlotEvent"), 2u) << "one question, one blocking wait";
}

}  // namespace
