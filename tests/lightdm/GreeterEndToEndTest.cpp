// The real greeter program under a real LightDM: the test token module at the suite's library
// path holds the user's token, the PAM test module stands for the suite's PAM module, and each
// test works the seat's screen as a person would, then checks the token's state file, what PAM
// got, the session LightDM started, and that no PIN reached a log.
#include "ConsoleWatch.h"
#include "LightDmRig.h"
#include "RigScreen.h"
#include "SystemFiles.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <algorithm>
#include <csignal>
#include <cstring>
#include <fstream>
#include <map>
#include <sstream>

namespace {

namespace fs = std::filesystem;
using LightDmRig::near;
using LightDmRig::Rig;
using LightDmRig::RigScreen;
using namespace std::chrono_literals;
using Lines = std::vector<std::string>;

const char* const alice = "corvrig-alice";
// A password user: no local record, so no device is required of him.
const char* const bob = "corvrig-bob";
const char* const bobPassword = "bob-pw-2468";
const char* const hostId = "corvane-rig-host";
const char* const userPin = "123456";
const char* const adminPin = "87654321";
// Serial 000003E8: the token id is 1000.
const char* const tokenId = "1000";
const char* const objectId = "0a0b0c0d0e0f1011";

std::string readFile(const fs::path& path)
{
    std::ifstream in(path);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

std::string tokenPamScript(const std::string& pin)
{
    return std::string("[auth]\nprompt Token-ID:\nexpect ") + tokenId + "\nsecret PIN:\nexpect " + pin + "\n";
}

std::string passwordPamScript() { return std::string("[auth]\nsecret Password:\nexpect ") + bobPassword + "\n"; }

class GreeterEndToEnd : public testing::Test {
protected:
    void SetUp() override
    {
        if (const auto reason = Rig::unavailableReason())
            GTEST_SKIP() << "LightDM cannot run here: " << *reason;
        console = std::make_unique<LightDmRig::ConsoleWatch>();
        for (const fs::path& directory : LightDmRig::productDirectories)
            if (!fs::exists(directory))
                absentFromTheMachine.push_back(directory);
        rig = std::make_unique<Rig>();
        rig->addUser(alice);
        rig->useGreeterProgram(CORVANE_GREETER);
        installSuiteFiles();
        screen = std::make_unique<RigScreen>(*rig);
    }

    void TearDown() override
    {
        if (rig && HasFailure()) {
            std::cerr << rig->diagnostics();
            keepFailureScreenshot();
        }
        screen.reset();
        rig.reset();
        if (console)
            EXPECT_EQ(console->moves(), "") << "the machine's console moved";
        // The mount points that the rig made are gone with it.
        for (const fs::path& directory : absentFromTheMachine)
            EXPECT_FALSE(fs::exists(directory)) << directory << " was left on the machine";
    }

    // The screen as the failure left it, taken at once, when there is one: the step that failed
    // may have ended the display shown, and the logs above still say why.
    void keepFailureScreenshot()
    {
        if (!screen)
            return;
        try {
            screen->save(fs::path(SCREENSHOT_DIR) / ("greeter-e2e-failed-" + testName() + ".png"), 0ms);
        } catch (const std::exception& failure) {
            std::cerr << "no screenshot of the failure: " << failure.what() << "\n";
        }
    }

    // A file name's part: a parameterised test's name holds a slash.
    static std::string testName()
    {
        std::string name = testing::UnitTest::GetInstance()->current_test_info()->name();
        std::replace(name.begin(), name.end(), '/', '-');
        return name;
    }

    void installSuiteFiles()
    {
        LightDmRig::SystemFiles& files = rig->systemFiles();
        const fs::path tokens = rig->dir() / "tokens";
        fs::create_directory(tokens);
        std::filesystem::permissions(tokens, fs::perms(0755));
        if (std::system(("chown lightdm: " + LightDmRig::shellQuoted(tokens.string())).c_str()) != 0)
            throw std::runtime_error("cannot hand the token directory to lightdm");
        const fs::path library = "/opt/ostra/corvane/lib";
        files.copy(P11_TEST_TOKEN_KESTOVA, library / "p11_test_token_kestova.so");
        files.write(library / "p11_test_token_kestova.so.state", tokens.string() + "\n");
        files.write("/etc/corvane/corvane.conf",
                    nlohmann::json{{"host_id", hostId}, {"system_gui", true}, {"domain_type", "none"}}.dump());
        files.write("/etc/corvane/localAuthDesc", nlohmann::json::array({{{"login", alice},
                                                                          {"token_id", tokenId},
                                                                          {"object_id", objectId},
                                                                          {"auth_type", "passwd"}}})
                                                      .dump());
        files.makeWritableDirectory("/var/corvane", "lightdm");
    }

    static nlohmann::json aliceToken()
    {
        const nlohmann::json users = nlohmann::json::array({{{"login", alice},
                                                             {"host_id", hostId},
                                                             {"auth_type", "passwd"},
                                                             {"disconnect_action", "none"},
                                                             {"object_id", objectId}}});
        return {{"label", "Rig token"},
                {"model", "Kestova Vanta"},
                {"serial", "000003E8"},
                {"user_pin", userPin},
                {"so_pin", adminPin},
                {"user_max_attempts", 3},
                {"so_max_attempts", 3},
                {"min_pin_length", 6},
                {"vendor_token_info", {{"common_storage", false}, {"additional_storages", 0}}},
                {"pin_policy", {{"min_length", 6}, {"forbid_reuse", true}}},
                {"objects", nlohmann::json::array({{{"class", 0},
                                                    {"token", true},
                                                    {"private", false},
                                                    {"label", "publicAuthDesc"},
                                                    {"application", "corvane"},
                                                    {"value", users.dump()}}})}};
    }

    // Written whole and renamed into place: the module reacts to completed files only.
    void insertToken(const nlohmann::json& token)
    {
        const fs::path file = rig->dir() / "tokens" / "0.json";
        const fs::path part = rig->dir() / "0.json.part";
        std::ofstream(part) << token.dump();
        fs::rename(part, file);
    }

    nlohmann::json tokenState() const { return nlohmann::json::parse(readFile(rig->dir() / "tokens" / "0.json")); }
    // The user PIN's counter as the module keeps it in the token's file (the limit until first used).
    int pinAttemptsLeft() const
    {
        const nlohmann::json state = tokenState();
        return state.value("user_attempts_left", state.value("user_max_attempts", 10));
    }

    void startSeat(const nlohmann::json& token, const std::string& pamScript)
    {
        insertToken(token);
        rig->setPamScript(pamScript);
        rig->start();
        ASSERT_TRUE(rig->waitForLightDmLog("Greeter connected")) << "the greeter did not connect";
    }

    void shot(const std::string& stage)
    {
        screen->save(fs::path(SCREENSHOT_DIR) / ("greeter-e2e-" + testName() + "-" + stage + ".png"));
    }

    // No log of LightDM's or of the greeter holds any of the secrets.
    void expectNotLogged(const std::vector<std::string>& secrets) const
    {
        std::vector<fs::path> logs{rig->dir() / "lightdm.out"};
        for (const auto& entry : fs::directory_iterator(rig->dir() / "log"))
            logs.push_back(entry.path());
        for (const fs::path& log : logs) {
            const std::string text = readFile(log);
            for (const std::string& secret : secrets)
                EXPECT_EQ(text.find(secret), std::string::npos) << "a secret in " << log;
        }
    }

    // Waits for the screen to show what the step needs; a failure names the step.
    void waitForScreen(const std::string& what, const std::function<bool(const QImage&)>& condition)
    {
        if (!screen->waitFor(condition))
            throw std::runtime_error("the screen never showed " + what);
    }

    // From the greeter's first screen to the token's log-in page with the user's account chosen.
    void openTokenPage()
    {
        waitForScreen("the token's tile", tokenTileShown);
        screen->click(tokenTile);
        waitForScreen("the token's log-in page", tokenPageShown);
        chooseAccount();
    }

    void chooseAccount()
    {
        screen->click(accountList);
        screen->key("Down");
        waitForScreen("the account chosen", accountChosen);
    }

    struct LockedSession {
        std::string session;  // the test session's line
        std::string display;  // the X display it runs on
        std::string vt;       // LightDM's line that activated that display's VT
    };

    // LightDM's lines that activate a VT ("Activating VT 7"), from the offset of its log on.
    std::vector<std::string> vtActivations(std::size_t from = 0) const
    {
        std::vector<std::string> lines;
        std::istringstream log(rig->lightdmLog().substr(from));
        for (std::string line; std::getline(log, line);)
            if (const auto at = line.find("Activating VT "); at != std::string::npos)
                lines.push_back(line.substr(at));
        return lines;
    }

    // Logs in by token, then locks the session: the lock screen shows on a display of its own.
    LockedSession logInAndLock()
    {
        startSeat(aliceToken(), tokenPamScript(userPin));
        return logInAndLockOnStartedSeat();
    }

    LockedSession logInAndLockOnStartedSeat()
    {
        openTokenPage();
        enterPin(userPin);
        const auto session = rig->waitForSession(alice);
        if (!session)
            throw std::runtime_error("the session did not start");
        return lock(*session, lockScreenShown);
    }

    // Locks the session that runs (the rig's first): the lock screen shows on a display of its own.
    LockedSession lock(const std::string& session, const std::function<bool(const QImage&)>& lockScreen)
    {
        if (!rig->waitForLightDmLog("Registering session with bus path /org/freedesktop/DisplayManager/Session0"))
            throw std::runtime_error("the session was not registered on the bus");
        const std::string sessionDisplay = rig->currentDisplay();
        if (sessionDisplay.empty())
            throw std::runtime_error("LightDM shows no display for the session");
        // The session took over the greeter's display and VT.
        const std::vector<std::string> vts = vtActivations();
        if (vts.empty())
            throw std::runtime_error("LightDM activated no VT for the session");
        const std::string lock = "dbus-send --bus='" + rig->busAddress() +
                                 "' --print-reply --dest=org.freedesktop.DisplayManager "
                                 "/org/freedesktop/DisplayManager/Session0 org.freedesktop.DisplayManager.Session.Lock";
        if (std::system((lock + " >/dev/null").c_str()) != 0)
            throw std::runtime_error("the session could not be locked");
        std::string lockDisplay;
        if (!LightDmRig::waitUntil(
                [&] {
                    lockDisplay = rig->currentDisplay();
                    return !lockDisplay.empty() && lockDisplay != sessionDisplay;
                },
                20s))
            throw std::runtime_error("the lock screen got no display of its own");
        waitForScreen("the lock screen", lockScreen);
        return {session, sessionDisplay, vts.back()};
    }

    std::vector<std::string> pamAnswers() const
    {
        std::vector<std::string> answers;
        for (const std::string& line : rig->pamRecord())
            if (line.rfind("answer\t", 0) == 0)
                answers.push_back(line.substr(7));
        return answers;
    }

    // Types into the field until its dots show: a click that lands while a page is still being
    // set up gives no focus, and the typing is lost. A retry clears what a slow screen took late;
    // the last one waits as long as any step, so that only lost input fails, not a slow screen.
    void fill(QPoint field, const std::string& text)
    {
        const auto filled = [&](const QImage& image) {
            return count(image, {field.x() - 150, field.y() - 8, 200, 16}, textBlack, 40) > 40;
        };
        constexpr int attempts = 3;
        for (int attempt = 1; attempt <= attempts; ++attempt) {
            screen->click(field);
            screen->key("ctrl+a");
            screen->key("BackSpace");
            screen->type(text);
            if (attempt < attempts ? screen->waitFor(filled, 2s) : screen->waitFor(filled))
                return;
        }
        ADD_FAILURE() << "the field at " << field.x() << "," << field.y() << " took no input";
    }

    // The PIN goes to the token's check, whose waiting page stands for at least a second.
    void enterPin(const std::string& pin)
    {
        fill(pinField, pin);
        screen->key("Return");
        waitForScreen("the PIN check's waiting page", [](const QImage& image) { return !tokenPageShown(image); });
    }

    // Where the greeter's panel puts things on the rig's 1280x800 screen: the log-in variants on
    // the left, the token's description, the account list and the PIN field on the right.
    static constexpr QPoint tokenTile{434, 395};
    static constexpr QPoint accountList{600, 389};
    static constexpr QPoint pinField{700, 446};
    static constexpr QPoint unblockButton{736, 482};
    // The dialogs: three fields (unblock) or two (change) above the dialog's button.
    static constexpr QPoint adminPinField{580, 346};
    static constexpr QPoint newPinField{620, 410};
    static constexpr QPoint repeatPinField{580, 474};
    static constexpr QPoint retypePinField{620, 470};
    static constexpr QPoint dialogButton{640, 548};
    static constexpr QPoint changeButton{640, 542};
    static constexpr QPoint unblockOkButton{640, 515};
    // The lock screen: the token is chosen, the account is the locked session's.
    static constexpr QPoint lockPinField{700, 430};

    static bool tokenTileShown(const QImage& image) { return count(image, {400, 340, 70, 60}, tokenRed) > 20; }
    // The chosen tile turns white and the token's description heads the form.
    static bool tokenPageShown(const QImage& image)
    {
        return near(image, {360, 430}, Qt::white, 4) && count(image, {565, 325, 150, 16}, textBlack) > 20;
    }
    static bool accountChosen(const QImage& image) { return count(image, {565, 380, 150, 18}, textBlack) > 20; }
    // The greeter's password page: its login field holds dark text (a login, not the grey prompt).
    static bool loginFieldFilled(const QImage& image) { return count(image, {565, 325, 150, 16}, textBlack) > 20; }
    // The lock screen's password page: the locked user on the white row that heads the form.
    static bool lockedPasswordPageShown(const QImage& image)
    {
        return near(image, {760, 312}, Qt::white, 4) && count(image, {565, 320, 100, 18}, textBlack) > 20;
    }
    static bool wrongPinShown(const QImage& image)
    {
        return tokenPageShown(image) && count(image, {565, 476, 220, 16}, tokenRed, 40) > 20;
    }
    // The tile carries the blocked badge and the form holds the "Unblock" button.
    static bool blockedPageShown(const QImage& image)
    {
        return tokenPageShown(image) && count(image, {700, 470, 80, 24}, Qt::white, 10) > 20 &&
               count(image, {360, 340, 30, 30}, tokenRed) > 20;
    }
    static bool unblockDialogShown(const QImage& image) { return count(image, {520, 278, 240, 18}, textBlack) > 40; }
    // The dialogs' check mark of success in its red ring, over its grey text (the waiting page's
    // spinner has the ring and no text).
    static bool successMarkShown(const QImage& image)
    {
        return count(image, {600, 365, 80, 70}, tokenRed) > 20 && count(image, {610, 380, 60, 50}, checkTeal) > 30 &&
               count(image, {560, 450, 160, 30}, textGrey) > 30;
    }
    static bool changeDialogShown(const QImage& image) { return count(image, {560, 290, 160, 45}, textBlack) > 40; }
    static bool lockScreenShown(const QImage& image)
    {
        return near(image, {360, 430}, Qt::white, 4) && count(image, {565, 366, 100, 16}, textBlack) > 20;
    }

    static int count(const QImage& image, const QRect& area, QColor colour, int tolerance = 30)
    {
        int found = 0;
        for (int y = area.top(); y <= area.bottom(); ++y)
            for (int x = area.left(); x <= area.right(); ++x)
                found += near(image, {x, y}, colour, tolerance) ? 1 : 0;
        return found;
    }

    static inline const QColor tokenRed{221, 34, 51};
    static inline const QColor textBlack{26, 26, 26};
    static inline const QColor textGrey{88, 95, 95};
    static inline const QColor checkTeal{17, 119, 136};

    std::unique_ptr<LightDmRig::ConsoleWatch> console;
    std::vector<fs::path> absentFromTheMachine;
    std::unique_ptr<Rig> rig;
    std::unique_ptr<RigScreen> screen;
};

TEST_F(GreeterEndToEnd, TokenLogInReachesTheSession)
{
    startSeat(aliceToken(), tokenPamScript(userPin));
    openTokenPage();
    shot("1-token-page");
    enterPin(userPin);
    const auto session = rig->waitForSession(alice);
    ASSERT_TRUE(session) << "the session did not start";
    EXPECT_NE(session->find(std::string(alice) + " " + LightDmRig::testSessionName), std::string::npos) << *session;
    EXPECT_EQ(pamAnswers(), (Lines{std::string("auth\tToken-ID:\t") + tokenId, std::string("auth\tPIN:\t") + userPin}));
    expectNotLogged({userPin});
    // Where LightDM's namespace has the product's data directory.
    EXPECT_EQ(readFile(rig->systemFiles().privatePath("/var/corvane/last_user_session")), LightDmRig::testSessionName);
}

// The greeter reads the product's files that the rig placed, whatever the machine has installed at
// their system paths, and the machine's own paths never show them.
TEST_F(GreeterEndToEnd, ReadsTheRigsProductFilesAndTheMachineKeepsItsOwn)
{
    startSeat(aliceToken(), tokenPamScript(userPin));
    LightDmRig::SystemFiles& files = rig->systemFiles();
    for (const fs::path path : {"/etc/corvane/corvane.conf", "/etc/corvane/localAuthDesc",
                                "/opt/ostra/corvane/lib/p11_test_token_kestova.so", "/var/corvane"}) {
        EXPECT_TRUE(fs::equivalent(rig->seenByLightDm(path), files.privatePath(path))) << path << " is not the rig's";
        EXPECT_FALSE(fs::exists(path) && fs::equivalent(path, files.privatePath(path))) << path << " shows on the machine";
    }
}

TEST_F(GreeterEndToEnd, WrongPinCountsDownOnTheTokenAndNeverReachesPam)
{
    startSeat(aliceToken(), tokenPamScript(userPin));
    openTokenPage();
    enterPin("999999");
    EXPECT_TRUE(LightDmRig::waitUntil([&] { return pinAttemptsLeft() == 2; }, 20s))
        << tokenState().dump();
    waitForScreen("the wrong-PIN message", wrongPinShown);
    shot("wrong-pin");
    EXPECT_TRUE(rig->pamRecord().empty()) << "PAM was started for a PIN the token refused";
    expectNotLogged({"999999"});
}

TEST_F(GreeterEndToEnd, BlockedPinIsUnblockedWithTheAdministratorPinAndTheNewPinLogsIn)
{
    const std::string newPin = "246810";
    startSeat(aliceToken(), tokenPamScript(newPin));
    openTokenPage();
    for (const char* pin : {"999999", "999998", "999997"}) {
        const int left = pinAttemptsLeft();
        enterPin(pin);
        ASSERT_TRUE(LightDmRig::waitUntil([&] { return pinAttemptsLeft() == left - 1; }, 20s))
            << tokenState().dump();
        waitForScreen("the PIN page after a wrong PIN", left > 1 ? wrongPinShown : blockedPageShown);
    }
    shot("1-blocked");
    screen->click(unblockButton);
    waitForScreen("the unblock dialog", unblockDialogShown);
    fill(adminPinField, adminPin);
    fill(newPinField, newPin);
    fill(repeatPinField, newPin);
    screen->click(dialogButton);
    waitForScreen("the unblock's success page", successMarkShown);
    shot("2-unblocked");
    EXPECT_EQ(pinAttemptsLeft(), 3) << tokenState().dump();
    EXPECT_TRUE(rig->pamRecord().empty()) << "PAM was started before the log-in";
    screen->click(unblockOkButton);
    waitForScreen("the token's log-in page", tokenPageShown);
    if (!accountChosen(screen->grab()))
        chooseAccount();
    enterPin(newPin);
    ASSERT_TRUE(rig->waitForSession(alice)) << "the session did not start with the new PIN";
    expectNotLogged({"999999", "999998", "999997", adminPin, newPin});
}

TEST_F(GreeterEndToEnd, PinChangeDemandedByPamLeadsIntoTheSession)
{
    const std::string newPin = "654321";
    nlohmann::json token = aliceToken();
    token["flags"] = 0x80000;  // the user PIN is to be changed
    startSeat(token, tokenPamScript(userPin) + "[account]\nerror Your PIN has expired\nreturn new_authtok_reqd\n"
                                               "[password]\nsecret New PIN:\nexpect " + newPin +
                         "\nsecret Retype new PIN:\nexpect " + newPin + "\n");
    openTokenPage();
    enterPin(userPin);
    waitForScreen("the PIN change dialog", changeDialogShown);
    fill(newPinField, newPin);
    fill(retypePinField, newPin);
    shot("1-change-dialog");
    screen->click(changeButton);
    waitForScreen("the PIN change's success page", successMarkShown);
    shot("2-changed");
    screen->key("space");  // "Press any key to continue"
    ASSERT_TRUE(rig->waitForSession(alice)) << "the session did not start after the PIN change";
    EXPECT_EQ(pamAnswers(), (Lines{std::string("auth\tToken-ID:\t") + tokenId, std::string("auth\tPIN:\t") + userPin,
                                   "password\tNew PIN:\t" + newPin, "password\tRetype new PIN:\t" + newPin}));
    expectNotLogged({userPin, newPin});
}

TEST_F(GreeterEndToEnd, LockedSessionIsUnlockedByTokenIntoTheSameSession)
{
    const LockedSession locked = logInAndLock();
    shot("1-locked");
    fill(lockPinField, userPin);
    screen->key("Return");
    EXPECT_TRUE(rig->waitForLightDmLog(std::string("Returning to existing user session ") + alice))
        << "the unlock did not return to the session";
    EXPECT_TRUE(LightDmRig::waitUntil([&] { return rig->currentDisplay() == locked.display; }, 20s))
        << "the session's display is not shown again";
    // The lock screen's display ends, and LightDM knows the session's for the one shown: it starts
    // no greeter over it.
    const std::size_t unlocked = rig->lightdmLog().find("Returning to existing user session");
    EXPECT_TRUE(LightDmRig::waitUntil(
        [&] { return rig->lightdmLog().find("X server stopped", unlocked) != std::string::npos; }, 20s))
        << "the lock screen's display stayed";
    EXPECT_EQ(rig->lightdmLog().find("Active display server stopped, starting greeter"), std::string::npos)
        << "LightDM took the lock screen's display for the one shown";
    EXPECT_EQ(rig->waitForSession(alice, 0ms), locked.session) << "a new session replaced the locked one";
    int sessionStarts = 0;
    for (const std::string& line : rig->pamRecord())
        sessionStarts += line == std::string("start\tsession\t") + alice ? 1 : 0;
    EXPECT_EQ(sessionStarts, 1);
    expectNotLogged({userPin});
}

// --- seat shapes: several monitors, a monitor resized while a screen shows ----------------------

// Where the screen's content shows on the seat: the dark pixels of its text and icons and the red
// of its word mark, button and token picture (the background picture has neither), in the band
// of the action bar under the top edge of the primary monitor and in the log-in panel below it.
struct ContentOnSeat {
    QRect bar;
    QRect panel;
    int outsidePrimary = 0;
};

ContentOnSeat contentOnSeat(const QImage& image, const QRect& primary)
{
    constexpr int barBand = 90;  // the bar's 20-pixel margin and its height, with room
    ContentOnSeat content;
    for (int y = 0; y < image.height(); ++y) {
        const auto* line = reinterpret_cast<const QRgb*>(image.constScanLine(y));
        for (int x = 0; x < image.width(); ++x) {
            const QRgb pixel = line[x];
            const bool dark = qRed(pixel) < 90 && qGreen(pixel) < 90 && qBlue(pixel) < 90;
            const bool red = qRed(pixel) > 180 && qGreen(pixel) < 90 && qBlue(pixel) < 100;
            if (!dark && !red)
                continue;
            const QPoint at(x, y);
            if (!primary.contains(at))
                ++content.outsidePrimary;
            else if (y < primary.top() + barBand)
                content.bar |= QRect(at, QSize(1, 1));
            else
                content.panel |= QRect(at, QSize(1, 1));
        }
    }
    return content;
}

// Whether the screen shows its action bar and its log-in panel whole on the primary monitor, laid
// out there as on a seat of that one monitor: the bar in its upper right corner, the panel
// (602 x 480) in its middle, nothing of them on another monitor.
testing::AssertionResult placedOnPrimary(const QImage& shot, const QRect& primary)
{
    if (shot.isNull())
        return testing::AssertionFailure() << "no screenshot";
    const QImage image = shot.convertToFormat(QImage::Format_RGB32);
    const ContentOnSeat content = contentOnSeat(image, primary);
    // The bar (about 54 high) under a margin of 20, the panel in the middle of the rest.
    constexpr int margin = 20, barHeight = 54, slack = 12;
    const QRect panelArea =
        QRect(primary.left() + (primary.width() - 602) / 2,
              primary.top() + margin + barHeight + (primary.height() - 2 * margin - barHeight - 480) / 2, 602, 480)
            .adjusted(-slack, -slack, slack, slack);
    const bool barPlaced = content.bar.width() > 100 && content.bar.right() <= primary.right() - margin &&
                           content.bar.right() >= primary.right() - 300 && content.bar.top() >= primary.top() + margin;
    const bool panelPlaced =
        content.panel.width() > 400 && content.panel.height() > 100 && panelArea.contains(content.panel);
    if (barPlaced && panelPlaced && content.outsidePrimary == 0 && image.rect().contains(primary))
        return testing::AssertionSuccess();
    const auto text = [](const QRect& r) {
        return std::to_string(r.x()) + "," + std::to_string(r.y()) + " " + std::to_string(r.width()) + "x" +
               std::to_string(r.height());
    };
    return testing::AssertionFailure() << "screen " << text(image.rect()) << ", primary " << text(primary)
                                       << ": bar content at " << text(content.bar) << ", panel content at "
                                       << text(content.panel) << ", " << content.outsidePrimary
                                       << " content pixels outside the primary";
}

class SeatShapes : public GreeterEndToEnd {
protected:
    void SetUp() override
    {
        for (const char* program : {"Xephyr", "xrandr"})
            if (std::system((std::string("command -v ") + program + " >/dev/null 2>&1").c_str()) != 0)
                GTEST_SKIP() << program << " is not installed";
        GreeterEndToEnd::SetUp();
    }

    // Waits until the screen shows its content placed on the primary monitor, then keeps a
    // screenshot of it; a failure says where the content was.
    void expectPlaced(const QRect& primary, const std::string& stage)
    {
        screen->waitFor([&](const QImage& image) { return bool(placedOnPrimary(image, primary)); });
        EXPECT_TRUE(placedOnPrimary(screen->grab(), primary)) << stage;
        shot(stage);
    }

    // Shrinks the seat's one monitor, then lets it grow, on the screen shown now.
    void shrinkThenGrow(const std::string& screenName)
    {
        ASSERT_TRUE(screen->resize({1024, 768})) << "xrandr could not shrink the seat";
        expectPlaced({0, 0, 1024, 768}, screenName + "-after-a-shrink-to-1024x768");
        ASSERT_TRUE(screen->resize({1600, 1200})) << "xrandr could not grow the seat";
        expectPlaced({0, 0, 1600, 1200}, screenName + "-after-a-growth-to-1600x1200");
    }

    // The greeter on the seat's monitors, then, after a log-in, the lock screen. The primary
    // monitor is 1280x800 at the origin, where the fixture's log-in clicks land.
    void expectBothScreensPlaced(const std::vector<QSize>& heads, const std::string& shape)
    {
        rig->setScreens(heads);
        const QRect primary({0, 0}, heads.front());
        startSeat(aliceToken(), tokenPamScript(userPin));
        expectPlaced(primary, "greeter-" + shape);
        logInAndLockOnStartedSeat();
        expectPlaced(primary, "lock-screen-" + shape);
    }
};

TEST_F(SeatShapes, OneHeadShrunkAndGrownWhileEachScreenShows)
{
    rig->setScreens({{1280, 800}});
    startSeat(aliceToken(), tokenPamScript(userPin));
    expectPlaced({0, 0, 1280, 800}, "greeter-one-head");
    shrinkThenGrow("greeter");
    ASSERT_TRUE(screen->resize({1280, 800}));
    expectPlaced({0, 0, 1280, 800}, "greeter-back-to-1280x800");
    logInAndLockOnStartedSeat();
    expectPlaced({0, 0, 1280, 800}, "lock-screen-one-head");
    shrinkThenGrow("lock-screen");
}

TEST_F(SeatShapes, TwoEqualHeadsHoldBothScreensOnThePrimary)
{
    expectBothScreensPlaced({{1280, 800}, {1280, 800}}, "two-equal-heads");
}

TEST_F(SeatShapes, TwoHeadsOfDifferentSizesHoldBothScreensOnThePrimary)
{
    expectBothScreensPlaced({{1280, 800}, {1920, 1080}}, "two-heads-1280x800-1920x1080");
}

// As a greeter comes up under LightDM (no window manager), with no click at all: the login field
// takes the typed login, Tab leads to the password field, Return logs in; the session locked, the
// lock screen's password field takes the password and Return unlocks it.
TEST_F(GreeterEndToEnd, KeyboardAloneLogsInAndUnlocks)
{
    rig->addUser(bob);
    startSeat(aliceToken(), passwordPamScript());
    waitForScreen("the greeter's first screen", tokenTileShown);
    EXPECT_GT(screen->focusedWindow(), 1u) << "the greeter's window did not take the keyboard";
    screen->type(bob);
    screen->key("Tab");
    screen->type(bobPassword);
    shot("1-typed");
    screen->key("Return");
    const auto session = rig->waitForSession(bob);
    ASSERT_TRUE(session) << "the keyboard alone did not log in";
    EXPECT_EQ(pamAnswers(), (Lines{std::string("auth\tPassword:\t") + bobPassword}));
    ASSERT_TRUE(rig->waitForLightDmLog("Registering session with bus path /org/freedesktop/DisplayManager/Session0"));

    const LockedSession locked = lock(*session, lockedPasswordPageShown);
    shot("2-locked");
    EXPECT_GT(screen->focusedWindow(), 1u) << "the lock screen's window did not take the keyboard";
    screen->type(bobPassword);
    screen->key("Return");
    EXPECT_TRUE(rig->waitForLightDmLog(std::string("Returning to existing user session ") + bob))
        << "the keyboard alone did not unlock";
    EXPECT_TRUE(LightDmRig::waitUntil([&] { return rig->currentDisplay() == locked.display; }, 20s))
        << "the session's display is not shown again";
    EXPECT_EQ(rig->waitForSession(bob, 0ms), locked.session);
    expectNotLogged({bobPassword});
}

// LightDM's hide-users hint (Debian's stock configuration sets it): set, the login field lists no
// account of the machine and the login is typed; not set, it lists them. The accounts a token
// grants stay on the token's page either way.
class UserListPolicy : public GreeterEndToEnd, public testing::WithParamInterface<bool> {};

TEST_P(UserListPolicy, FollowsLightDmsHideUsersHint)
{
    const bool hidden = GetParam();
    rig->addUser(bob);
    rig->setSeatOption("greeter-hide-users", hidden ? "true" : "false");
    startSeat(aliceToken(), passwordPamScript());
    waitForScreen("the greeter's first screen", tokenTileShown);
    screen->key("Down");  // in the focused login field: the list's first account, when it has a list
    if (hidden)
        EXPECT_FALSE(screen->waitFor(loginFieldFilled, 3s)) << "an account was offered";
    else
        EXPECT_TRUE(screen->waitFor(loginFieldFilled)) << "no account was offered";
    shot("1-login-field");
    openTokenPage();
    shot("2-token-page");
}

INSTANTIATE_TEST_SUITE_P(HideUsers, UserListPolicy, testing::Bool(),
                         [](const testing::TestParamInfo<bool>& info) { return info.param ? "Set" : "NotSet"; });

// --- the system's locale ---------------------------------------------------------------------

// The width of the caption of the form's red button ("Continue"; in Russian, "Продолжить" is
// half as wide again): its white pixels on the rows where the button's left edge is red.
int buttonCaptionWidth(const QImage& shot)
{
    const QImage image = shot.convertToFormat(QImage::Format_RGB32);
    const auto red = [](QRgb pixel) { return qRed(pixel) > 180 && qGreen(pixel) < 90 && qBlue(pixel) < 100; };
    int left = image.width();
    int right = -1;
    for (int y = 400; y < 520; ++y) {
        if (!red(image.pixel(565, y)))
            continue;
        for (int x = 560; x < 912; ++x) {
            const QRgb pixel = image.pixel(x, y);
            if (qRed(pixel) > 230 && qGreen(pixel) > 230 && qBlue(pixel) > 230) {
                left = std::min(left, x);
                right = std::max(right, x);
            }
        }
    }
    return right < left ? 0 : right - left + 1;
}

constexpr int englishCaptionMaxWidth = 80;

struct SystemLocale {
    const char* name;
    std::map<std::string, std::string> variables;
    bool russian;  // whether the screens speak Russian
};

void PrintTo(const SystemLocale& locale, std::ostream* out) { *out << locale.name; }

// The system's locale as it reaches a greeter under LightDM (the seat's greeter wrapper stands
// for the greeter's PAM environment from /etc/default/locale), with the categories differing:
// the screens speak the language of messages, LC_MESSAGES' else LANG's, whatever LC_TIME says.
class SystemLocaleScreens : public GreeterEndToEnd, public testing::WithParamInterface<SystemLocale> {
protected:
    // The product's Russian catalogue at its system path and the test locales where the lightdm
    // user reads them (this machine may have neither locale generated).
    void useLocale(std::map<std::string, std::string> variables)
    {
        const fs::path catalogue = fs::path("ru") / "LC_MESSAGES" / "kestova.mo";
        rig->systemFiles().copy(fs::path(CORVANE_CATALOGUES_DIR) / catalogue, fs::path("/opt/ostra/corvane/locale") / catalogue);
        const fs::path locales = rig->dir() / "locales";
        fs::copy(CORVANE_TEST_LOCALES_DIR, locales, fs::copy_options::recursive);
        variables["LOCPATH"] = locales.string();
        rig->setGreeterEnvironment(variables);
    }

    void expectLanguage(const std::string& screenName)
    {
        const int width = buttonCaptionWidth(screen->grab());
        if (GetParam().russian)
            EXPECT_GT(width, englishCaptionMaxWidth) << screenName << ": the button's caption is not Russian";
        else
            EXPECT_TRUE(width > 0 && width <= englishCaptionMaxWidth) << screenName << ": caption " << width << " px";
    }
};

TEST_P(SystemLocaleScreens, SpeakTheLanguageOfMessages)
{
    rig->addUser(bob);
    useLocale(GetParam().variables);
    startSeat(aliceToken(), passwordPamScript());
    waitForScreen("the greeter's first screen", tokenTileShown);
    expectLanguage("the greeter");
    shot("1-greeter");
    screen->type(bob);
    screen->key("Tab");
    screen->type(bobPassword);
    screen->key("Return");
    const auto session = rig->waitForSession(bob);
    ASSERT_TRUE(session) << "the log-in failed";
    lock(*session, lockedPasswordPageShown);
    expectLanguage("the lock screen");
    shot("2-lock-screen");
}

INSTANTIATE_TEST_SUITE_P(
    Locales, SystemLocaleScreens,
    testing::Values(SystemLocale{"RussianWithEnglishTime", {{"LANG", "ru_RU.UTF-8"}, {"LC_TIME", "en_US.UTF-8"}}, true},
                    SystemLocale{"EnglishWithRussianMessages",
                                 {{"LANG", "en_US.UTF-8"}, {"LC_MESSAGES", "ru_RU.UTF-8"}},
                                 true},
                    SystemLocale{"Russian", {{"LANG", "ru_RU.UTF-8"}}, true},
                    SystemLocale{"English", {{"LANG", "en_US.UTF-8"}}, false}),
    [](const testing::TestParamInfo<SystemLocale>& info) { return std::string(info.param.name); });

// A lock screen that dies, killed or crashed, never gives the session back: LightDM starts a
// greeter on another display and the session stays locked until someone logs in.
class KilledLockScreen : public GreeterEndToEnd, public testing::WithParamInterface<int> {};

TEST_P(KilledLockScreen, NeverReturnsToTheSessionAndAGreeterComesBack)
{
    const LockedSession locked = logInAndLock();
    const std::vector<pid_t> lockScreen = rig->greeterProcesses();
    ASSERT_EQ(lockScreen.size(), 1u) << "not one lock screen process";
    const std::size_t displaysStarted = LightDmRig::readLines(rig->dir() / "displays").size();
    const std::size_t logBefore = rig->lightdmLog().size();
    ASSERT_EQ(kill(lockScreen.front(), GetParam()), 0);

    ASSERT_TRUE(LightDmRig::waitUntil(
        [&] { return rig->lightdmLog().find("Greeter connected", logBefore) != std::string::npos; }, 30s))
        << "no greeter came back";
    // A crashed process may still be writing its core when the new greeter connects.
    ASSERT_TRUE(LightDmRig::waitUntil(
        [&] {
            const std::vector<pid_t> running = rig->greeterProcesses();
            return std::find(running.begin(), running.end(), lockScreen.front()) == running.end();
        },
        30s))
        << "the killed lock screen still runs";
    const std::vector<pid_t> greeters = rig->greeterProcesses();
    ASSERT_EQ(greeters.size(), 1u);
    EXPECT_NE(greeters.front(), lockScreen.front());
    // The lock screen's X server was stopped; the greeter got a new one, not the session's.
    const std::vector<std::string> displays = LightDmRig::readLines(rig->dir() / "displays");
    ASSERT_EQ(displays.size(), displaysStarted + 1);
    const std::string greeterDisplay = displays.back().substr(displays.back().find(' ') + 1);
    waitForScreen("the greeter's first screen", tokenTileShown);
    // What LightDM shows once the greeter is up: the new server's display (its number may be the
    // killed lock screen's, whose server is gone).
    const std::string shown = rig->currentDisplay();
    EXPECT_EQ(shown, greeterDisplay) << "LightDM shows another display than the greeter's";
    EXPECT_FALSE(shown.empty()) << "LightDM shows no display";
    EXPECT_NE(shown, locked.display) << "the greeter came back on the session's display";
    const std::string after = rig->lightdmLog().substr(logBefore);
    for (const char* unlocked : {"Returning to existing user session", "switching to existing user session",
                                 "Greeter stopped, running session"})
        EXPECT_EQ(after.find(unlocked), std::string::npos) << "LightDM went back to the session: " << unlocked;
    const std::vector<std::string> activated = vtActivations(logBefore);
    EXPECT_FALSE(activated.empty()) << "LightDM activated no VT for the greeter";
    for (const std::string& vt : activated)
        EXPECT_NE(vt, locked.vt) << "LightDM activated the session's display";
    EXPECT_EQ(rig->waitForSession(alice, 0ms), locked.session);
}

INSTANTIATE_TEST_SUITE_P(Signals, KilledLockScreen, testing::Values(SIGKILL, SIGSEGV),
                         [](const testing::TestParamInfo<int>& info) { return std::string(sigabbrev_np(info.param)); });

}  // namespace
