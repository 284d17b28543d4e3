// The network monitor and its devices against python3-dbusmock's NetworkManager on a private
// system bus, with fake nmcli and pkaction first on PATH that record their arguments.
#include "FakeNetworkManager.h"
#include "NetworkMonitor.h"

#include "CapturingLogger.h"
#include "testsupport/EventWait.h"
#include "testsupport/TempDir.h"

#include <QCoreApplication>
#include <QTest>

#include <fcntl.h>
#include <sys/resource.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <optional>
#include <sstream>

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using TestSupport::waitFor;
using Utils::Network::Monitor;

// QCoreApplication refers to these for as long as it lives, and it outlasts the single test that
// creates it.
int argc = 1;
char arg0[] = "gui_network_tests";
char* argv[] = {arg0, nullptr};

// A file that does not exist reads as an empty text, so a call record can be polled before the
// tool has run for the first time.
std::string readText(const fs::path& file)
{
    std::ifstream in(file);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

// Gives each test its own temporary directory, private bus and fake tools, and keeps the monitor's
// latest publication for comparison. NetworkManager itself is not running until a test calls
// start() on the fake, so a test can also cover its absence.
class NetworkMonitorTest : public ::testing::Test {
protected:
    NetworkMonitorTest()
    {
        // The application is created by the first test that needs it and then kept, since Qt
        // allows only one at a time.
        if (!QCoreApplication::instance())
            new QCoreApplication(argc, argv);
        fs::create_directory(dir / "bin");
        // One write a call: commands run on threads of their own, and two calls at once must not
        // mix their lines.
        writeTool("nmcli", "line=$(printf '%s\\037' \"$@\")\nprintf '%s\\n' \"$line\" >> '" +
                               (dir / "nmcli.calls").string() + "'\n");
        // The fake notes its arguments joined by spaces, then prints whatever pkaction.out holds
        // at that moment, so a test can change polkit's answer between two checks.
        writeTool("pkaction", "printf '%s\\n' \"$*\" >> '" + (dir / "pkaction.calls").string() + "'\ncat '" +
                                  (dir / "pkaction.out").string() + "'\n");
        setPkactionOutput("implicit any: no\nimplicit inactive: no\nimplicit active: yes\n");
        // The fakes go in front of the inherited PATH instead of replacing it: their scripts need
        // cat, and a fake removed from bin gives way to the real tool further along.
        setenv("PATH", ((dir / "bin").string() + ":" + std::getenv("PATH")).c_str(), 1);
        // The permission check depends on the seat, so the session variables are set here to known
        // values and not taken from the environment the tests run in.
        unsetenv("XDG_SESSION_ID");
        setenv("XDG_SEAT", "seat0", 1);
    }

    void writeTool(const std::string& name, const std::string& body)
    {
        const fs::path tool = dir / "bin" / name;
        // The stream is a temporary that closes at the end of this statement, so the script is
        // complete and no longer open for writing before it is made executable and run.
        std::ofstream(tool) << "#!/bin/sh\n" << body;
        fs::permissions(tool, fs::perms::owner_all);
    }

    void setPkactionOutput(const std::string& text) { std::ofstream(dir / "pkaction.out") << text; }

    void startMonitor()
    {
        monitor = std::make_unique<Monitor>();
        // Connected before start(), so the first publication is counted too. With no receiver
        // object given, the lambda runs directly inside the emission, which lets a test look at
        // the published list right after toggleConnection returns.
        QObject::connect(monitor.get(), &Monitor::networkListIsUpdated,
                         [this](const ConnectionList& networks, Primitives::WiFiState wifi) {
                             published = networks;
                             wifiState = wifi;
                             ++publications;
                         });
        monitor->start();
    }

    // Compares the latest publication only, rows in order. In the tests a row is the name, 1 for
    // wired or 2 for Wi-Fi, a state (0 active, 1 not active, 2 connecting, 3 just told to go down)
    // and the mark of a failed attempt. An empty list with NoWiFiDevice matches before anything is
    // published, so tests that start from there look at the publication count as well.
    testing::AssertionResult waitForList(const ConnectionList& expected, Primitives::WiFiState wifi)
    {
        return waitFor([&] { return published == expected && wifiState == wifi; });
    }

    // The monitor's destruction time: a NetworkManager that does not answer must not stretch it
    // to minutes.
    std::chrono::steady_clock::duration destroyMonitor()
    {
        const auto started = std::chrono::steady_clock::now();
        monitor.reset();
        return std::chrono::steady_clock::now() - started;
    }

    // Each call of the fake nmcli is one line of arguments, each ended by a unit separator.
    std::vector<std::vector<std::string>> nmcliCalls() const
    {
        std::vector<std::vector<std::string>> calls;
        std::istringstream lines(readText(dir / "nmcli.calls"));
        for (std::string line; std::getline(lines, line);) {
            std::vector<std::string> arguments;
            std::istringstream fields(line);
            // The separator ends an argument rather than standing between two, so the last one
            // leaves no extra empty field, while an empty argument is kept: "up", separator,
            // separator reads as "up" and "".
            for (std::string field; std::getline(fields, field, '\037');)
                arguments.push_back(field);
            calls.push_back(arguments);
        }
        return calls;
    }

    // The order of members matters: the directory must exist before the bus that is set up in it,
    // and the monitor, declared after both, is destroyed while they are still there.
    TestSupport::TempDir dir;
    FakeNetworkManager networkManager{dir.path()};
    std::unique_ptr<Monitor> monitor;
    ConnectionList published;
    Primitives::WiFiState wifiState = Primitives::NoWiFiDevice;
    int publications = 0;
};

TEST_F(NetworkMonitorTest, WithoutNetworkManagerNothingMayBeControlledAndTheReasonIsLoggedOnce)
{
    // Installed before the monitor is built, so a reason logged during construction is captured as
    // well. Two refused questions must still leave exactly one error.
    auto log = CapturingLogger::install();
    Monitor reduced;
    EXPECT_FALSE(reduced.canControlNetwork());
    EXPECT_FALSE(reduced.canSwitchWifi());
    EXPECT_EQ(log->error, std::vector<std::string>{"NetworkManager is not available"});
    // Without NetworkManager the refusal comes without running pkaction at all, since its fake
    // would have left this file.
    EXPECT_FALSE(fs::exists(dir / "pkaction.calls"));
}

TEST_F(NetworkMonitorTest, WithoutSystemBusNothingMayBeControlled)
{
    // Replaces the address of the private bus before the monitor is built. Nothing listens on this
    // path, so the connection itself fails, which is logged differently from a bus without
    // NetworkManager.
    setenv("DBUS_SYSTEM_BUS_ADDRESS", ("unix:path=" + (dir / "no-such-socket").string()).c_str(), 1);
    auto log = CapturingLogger::install();
    Monitor reduced;
    EXPECT_FALSE(reduced.canControlNetwork());
    EXPECT_EQ(log->error, std::vector<std::string>{"D-Bus system bus is not connected"});
}

TEST_F(NetworkMonitorTest, PolkitAnswerDecidesAndEachCheckAsksForItsOwnAction)
{
    networkManager.start();
    Monitor monitor;
    EXPECT_TRUE(monitor.canControlNetwork());
    // Changed after the first check has been granted: the second must run pkaction again instead
    // of reusing that answer. The exact text below also shows that building the monitor runs no
    // check.
    setPkactionOutput("implicit any: no\nimplicit active: auth_admin\n");
    EXPECT_FALSE(monitor.canSwitchWifi());
    EXPECT_EQ(readText(dir / "pkaction.calls"),
              "--action-id org.freedesktop.NetworkManager.network-control --verbose\n"
              "--action-id org.freedesktop.NetworkManager.enable-disable-wifi --verbose\n");
}

// Holds the process to the descriptors it has open: no pipe, and so no command, can be made.
class NoNewDescriptors {
public:
    NoNewDescriptors()
    {
        ::getrlimit(RLIMIT_NOFILE, &before_);
        // open() returns the lowest free descriptor, and the limit is one above the highest number
        // allowed. If 7 comes back, a soft limit of 7 still admits 0 to 6, all in use, and the
        // next open or pipe fails. Descriptors that are already open keep working.
        const int lowestFree = ::open("/dev/null", O_RDONLY);
        ::close(lowestFree);
        rlimit held = before_;
        held.rlim_cur = static_cast<rlim_t>(lowestFree);
        ::setrlimit(RLIMIT_NOFILE, &held);
    }
    // Only the soft limit was lowered, so putting it back needs no privilege. Copying is ruled out
    // because a copy's destructor would lift the hold early.
    ~NoNewDescriptors() { ::setrlimit(RLIMIT_NOFILE, &before_); }
    NoNewDescriptors(const NoNewDescriptors&) = delete;
    NoNewDescriptors& operator=(const NoNewDescriptors&) = delete;

private:
    rlimit before_{};
};

// One answer of pkaction and the decision expected from it. onSeat tells whether XDG_SEAT is set,
// and the last field has a default so that just the case needing it has to name it.
struct PolkitCase {
    const char* output;
    bool onSeat;
    bool granted;
    bool pkactionCannotRun = false;
};

TEST_F(NetworkMonitorTest, PolkitGrantsImplicitActiveOnASeatAndImplicitAnyWithoutOne)
{
    // With a seat only the "implicit active" line counts, without one only "implicit any". Letter
    // case and spaces around the value do not matter, but a tab between the two words does not
    // match, and "implicit inactive" is not taken for "implicit active". Output with no matching
    // line refuses.
    const PolkitCase cases[] = {
        {"  implicit active:   yes\n", true, true},
        {"  Implicit Active:YES\n", true, true},
        {"  implicit inactive: yes\n  implicit active: no\n", true, false},
        {"  implicit any: yes\n  implicit active: no\n", true, false},
        {"  implicit any: yes\n", false, true},
        {"  implicit active: yes\n", false, false},
        {"  implicit\tactive: yes\n", true, false},
        {"Error: no such action\n", true, false},
        {"  implicit active: yes\n", true, false, true},  // a check that cannot run grants nothing
    };
    for (const PolkitCase& c : cases) {
        SCOPED_TRACE(c.output);
        setPkactionOutput(c.output);
        if (c.onSeat)
            setenv("XDG_SEAT", "seat0", 1);
        else
            unsetenv("XDG_SEAT");
        bool granted = false;
        {
            // The hold covers the check alone. The answer file is written before it, and the limit
            // is restored at the end of the block, so the test's own output is not affected.
            std::optional<NoNewDescriptors> held;
            if (c.pkactionCannotRun)
                held.emplace();
            granted = Utils::Network::hasPolkitPermission("org.freedesktop.NetworkManager.network-control");
        }
        EXPECT_EQ(granted, c.granted);
    }
}

TEST_F(NetworkMonitorTest, DevicesAndConnectionsAppearAndGo)
{
    networkManager.start();
    const QString wired = networkManager.addEthernet("eth0", FakeNetworkManager::kDisconnected);
    // Wired B is listed first on purpose: the row expected below is Wired A, so the choice goes by
    // name and not by NetworkManager's order. The bridge added next must yield no row.
    networkManager.setAvailableConnections(wired, {networkManager.addConnection("Wired B"),
                                                   networkManager.addConnection("Wired A")});
    networkManager.addOtherDevice("br0");
    startMonitor();
    // The wired row is the first connection by name, whether or not it is active.
    ASSERT_TRUE(waitForList({{"Wired A", 1, 1, false}}, Primitives::NoWiFiDevice));

    const QString wifi = networkManager.addWifi("wlan0", FakeNetworkManager::kDisconnected);
    const QString home = networkManager.addConnection("Home");
    // Unlike a wired device, a Wi-Fi device shows all its connections, sorted by name. Two
    // different connections named Cafe stay two rows, and Home comes last although it is the
    // active one.
    networkManager.setAvailableConnections(wifi, {networkManager.addConnection("Cafe"), home,
                                                  networkManager.addConnection("Cafe")});
    networkManager.activate(wifi, home);
    ASSERT_TRUE(waitForList(
        {{"Wired A", 1, 1, false}, {"Cafe", 2, 1, false}, {"Cafe", 2, 1, false}, {"Home", 2, 0, false}},
        Primitives::WiFiOn));

    networkManager.removeDevice(wired);
    ASSERT_TRUE(waitForList({{"Cafe", 2, 1, false}, {"Cafe", 2, 1, false}, {"Home", 2, 0, false}}, Primitives::WiFiOn));
}

TEST_F(NetworkMonitorTest, UnavailableWifiIsSwitchedOffAndListsNothingWhileWiredStillShows)
{
    networkManager.start();
    // Both devices are in state 20, yet only the Wi-Fi one loses its rows and turns the switch to
    // off.
    const QString wired = networkManager.addEthernet("eth0", FakeNetworkManager::kUnavailable);
    networkManager.setAvailableConnections(wired, {networkManager.addConnection("Wired")});
    const QString wifi = networkManager.addWifi("wlan0", FakeNetworkManager::kUnavailable);
    networkManager.setAvailableConnections(wifi, {networkManager.addConnection("Home")});
    startMonitor();
    ASSERT_TRUE(waitForList({{"Wired", 1, 1, false}}, Primitives::WiFiOff));

    networkManager.setState(wifi, FakeNetworkManager::kDisconnected);
    ASSERT_TRUE(waitForList({{"Wired", 1, 1, false}, {"Home", 2, 1, false}}, Primitives::WiFiOn));
}

TEST_F(NetworkMonitorTest, LastWifiDeviceByNameDecidesTheSwitchButEveryOtherStillLists)
{
    networkManager.start();
    const QString first = networkManager.addWifi("wlan0", FakeNetworkManager::kDisconnected);
    networkManager.setAvailableConnections(first, {networkManager.addConnection("Home")});
    // wlan1 comes after wlan0 by name, so its state 20 makes the switch read off although wlan0 is
    // usable. Each device's rows follow its own state: Home is listed and Office is not.
    const QString second = networkManager.addWifi("wlan1", FakeNetworkManager::kUnavailable);
    networkManager.setAvailableConnections(second, {networkManager.addConnection("Office")});
    startMonitor();
    ASSERT_TRUE(waitForList({{"Home", 2, 1, false}}, Primitives::WiFiOff));
}

TEST_F(NetworkMonitorTest, ConnectionNameReachesNmcliUnchangedAndAFailedAttemptIsMarked)
{
    networkManager.start();
    const QString wifi = networkManager.addWifi("wlan0", FakeNetworkManager::kDisconnected);
    // Quotes, a semicolon and a command substitution would change or split the name if a shell
    // read it. The fake records arguments one by one, so the comparison below shows the name
    // arriving as a single argument.
    const QString name = "Cafe \"guest\"; touch pwned 'x' $(id)";
    networkManager.setAvailableConnections(wifi, {networkManager.addConnection(name)});
    startMonitor();
    ASSERT_TRUE(waitForList({{name, 2, 1, false}}, Primitives::WiFiOn));

    const int before = publications;
    monitor->toggleConnection(name, true);
    // Shown as connecting at once, before any scan.
    EXPECT_EQ(publications, before + 1);
    EXPECT_EQ(published, (ConnectionList{{name, 2, 2, false}}));
    ASSERT_TRUE(waitFor([&] { return !nmcliCalls().empty(); }));
    EXPECT_EQ(nmcliCalls(), (std::vector<std::vector<std::string>>{{"connection", "up", "id", name.toStdString()}}));
    EXPECT_FALSE(fs::exists(dir.path() / "pwned"));

    // NetworkManager stays disconnected without an active connection: the attempt failed.
    ASSERT_TRUE(waitForList({{name, 2, 1, true}}, Primitives::WiFiOn));
}

TEST_F(NetworkMonitorTest, WaitingForSecretsKeepsTheRowConnectingUntilItIsActive)
{
    networkManager.start();
    const QString wifi = networkManager.addWifi("wlan0", FakeNetworkManager::kDisconnected);
    const QString home = networkManager.addConnection("Home");
    networkManager.setAvailableConnections(wifi, {home});
    networkManager.activate(wifi, home);
    // activate() leaves the device in state 100, so it is moved back to 70 before the monitor
    // starts, and the first list already shows the row as connecting.
    networkManager.setState(wifi, FakeNetworkManager::kIpConfig);
    startMonitor();
    ASSERT_TRUE(waitForList({{"Home", 2, 2, false}}, Primitives::WiFiOn));
    // States 70 and 60 both map to connecting, so the move to waiting for secrets leaves the list
    // as it was, and an unchanged list must not be published again.
    const int before = publications;
    networkManager.setState(wifi, FakeNetworkManager::kNeedAuth);
    QTest::qWait(2500);  // two scans at least
    EXPECT_EQ(publications, before);
    networkManager.setState(wifi, FakeNetworkManager::kActivated);
    ASSERT_TRUE(waitForList({{"Home", 2, 0, false}}, Primitives::WiFiOn));

    // The row changes to state 3 within the call, before nmcli has run, just as an attempt to
    // connect shows 2 at once.
    monitor->toggleConnection("Home", false);
    EXPECT_EQ(published, (ConnectionList{{"Home", 2, 3, false}}));
    ASSERT_TRUE(waitFor([&] { return !nmcliCalls().empty(); }));
    EXPECT_EQ(nmcliCalls(), (std::vector<std::vector<std::string>>{{"connection", "down", "id", "Home"}}));
}

TEST_F(NetworkMonitorTest, ConnectionNamedLikeAnNmcliWordReachesNmcliAsAnId)
{
    networkManager.start();
    startMonitor();
    std::vector<std::vector<std::string>> expected;
    // Each of these could be read by nmcli as a keyword or an option if it followed "up" or "down"
    // directly. The "id" in front marks the next argument as a name. None of them is a known
    // connection, and the command has to run all the same.
    for (const char* name : {"id", "uuid", "path", "apath", "--help", "-h", "--wait"}) {
        for (const bool up : {true, false}) {
            SCOPED_TRACE(name);
            monitor->toggleConnection(QString::fromLatin1(name), up);
            expected.push_back({"connection", up ? "up" : "down", "id", name});
            // One command at a time, so that the fake's lines never interleave.
            ASSERT_TRUE(waitFor([&] { return nmcliCalls().size() == expected.size(); }));
            EXPECT_EQ(nmcliCalls().back(), expected.back());
        }
    }
}

TEST_F(NetworkMonitorTest, WiredAttemptThatFallsBackIsFailedForOneUpdate)
{
    networkManager.start();
    const QString wired = networkManager.addEthernet("eth0", FakeNetworkManager::kDisconnected);
    networkManager.setAvailableConnections(wired, {networkManager.addConnection("Wired")});
    startMonitor();
    ASSERT_TRUE(waitForList({{"Wired", 1, 1, false}}, Primitives::NoWiFiDevice));
    // The fake nmcli changes nothing in NetworkManager, so the device stays in state 30 and the
    // attempt counts as failed. The two waits below must come in this order: first the mark, then
    // the same row without it.
    monitor->toggleConnection("Wired", true);
    EXPECT_EQ(published, (ConnectionList{{"Wired", 1, 2, false}}));
    ASSERT_TRUE(waitForList({{"Wired", 1, 1, true}}, Primitives::NoWiFiDevice));
    ASSERT_TRUE(waitForList({{"Wired", 1, 1, false}}, Primitives::NoWiFiDevice));
}

TEST_F(NetworkMonitorTest, UnknownConnectionStillRunsTheCommandAndPublishes)
{
    networkManager.start();
    startMonitor();
    const int before = publications;
    // No device exists, so the list is empty before and after. The call still publishes once,
    // which tells it apart from a scan that finds nothing new.
    monitor->toggleConnection("Nowhere", true);
    EXPECT_EQ(publications, before + 1);
    EXPECT_TRUE(published.isEmpty());
    ASSERT_TRUE(waitFor([&] { return !nmcliCalls().empty(); }));
    EXPECT_EQ(nmcliCalls().front(), (std::vector<std::string>{"connection", "up", "id", "Nowhere"}));
}

TEST_F(NetworkMonitorTest, WifiSwitchRunsNmcliAndPublishesNothingByItself)
{
    networkManager.start();
    startMonitor();
    monitor->start();  // a second start leaves the running thread alone
    const int before = publications;
    monitor->toggleWiFi(false);
    monitor->toggleWiFi(true);
    ASSERT_TRUE(waitFor([&] { return nmcliCalls().size() == 2; }));
    auto calls = nmcliCalls();  // each command runs on a thread of its own, in any order
    // Sorting makes the comparison independent of which command finished first; "off" sorts before
    // "on".
    std::sort(calls.begin(), calls.end());
    EXPECT_EQ(calls, (std::vector<std::vector<std::string>>{{"radio", "wifi", "off"}, {"radio", "wifi", "on"}}));
    EXPECT_EQ(publications, before);
}

TEST_F(NetworkMonitorTest, FailedScanPublishesAnEmptyListAndTheNextGoodScanAddsTheDevicesAgain)
{
    networkManager.start();
    const QString wifi = networkManager.addWifi("wlan0", FakeNetworkManager::kDisconnected);
    networkManager.setAvailableConnections(wifi, {networkManager.addConnection("Home")});
    auto log = CapturingLogger::install();
    startMonitor();
    ASSERT_TRUE(waitForList({{"Home", 2, 1, false}}, Primitives::WiFiOn));
    // GetDevices now answers a text. The last good list must not stay on show: both the rows and
    // the Wi-Fi state go back to nothing until a scan succeeds.
    networkManager.breakDeviceList();
    ASSERT_TRUE(waitForList({}, Primitives::NoWiFiDevice));
    networkManager.repairDeviceList();
    ASSERT_TRUE(waitForList({{"Home", 2, 1, false}}, Primitives::WiFiOn));
    // The monitor is destroyed first, so no scan adds to the log while it is read.
    monitor.reset();
    EXPECT_TRUE(log->anyContains("Error in network monitor: GetDevices wrong result type"));
}

// One reply of the wrong type and its effect. give() plants it in the fake, expected and wifi are
// what the monitor must still publish, and logged is a part of the message that must be found.
struct WrongShape {
    const char* what;
    std::function<void(FakeNetworkManager&, const QString& wifi, const QString& office)> give;
    ConnectionList expected;
    Primitives::WiFiState wifi;
    const char* logged;
};

TEST_F(NetworkMonitorTest, AReplyOfAnotherDBusTypeIsLoggedAndItsDeviceOrConnectionIsSkipped)
{
    const QString settingsInterface = QStringLiteral("org.freedesktop.NetworkManager.Settings.Connection");
    // The damage is limited to the level of the bad reply. A wrong device list empties everything,
    // wrong available connections cost that device its rows while Wi-Fi still reads on, and wrong
    // settings drop Office alone and leave Home beside it.
    const WrongShape cases[] = {
        {"device list of numbers",
         [](FakeNetworkManager& nm, const QString&, const QString&) {
             nm.answer(QStringLiteral("/org/freedesktop/NetworkManager"), QStringLiteral("org.freedesktop.NetworkManager"),
                       QStringLiteral("GetDevices"), QStringLiteral("ai"), QStringLiteral("ret = [1, 2]"));
         },
         {}, Primitives::NoWiFiDevice, "Error in network monitor: GetDevices wrong result type"},
        {"device list of texts",
         [](FakeNetworkManager& nm, const QString&, const QString&) {
             // Texts and object paths look alike but are separate D-Bus types, "as" and "ao", so a
             // list of names must be refused just like a list of numbers.
             nm.answer(QStringLiteral("/org/freedesktop/NetworkManager"), QStringLiteral("org.freedesktop.NetworkManager"),
                       QStringLiteral("GetDevices"), QStringLiteral("as"), QStringLiteral("ret = ['eth0']"));
         },
         {}, Primitives::NoWiFiDevice, "Error in network monitor: GetDevices wrong result type"},
        {"available connections of numbers",
         [](FakeNetworkManager& nm, const QString& wifi, const QString&) {
             nm.setDeviceProperty(wifi, QStringLiteral("AvailableConnections"), QVariant::fromValue(QList<int>{1, 2}));
         },
         {{"Wired", 1, 1, false}}, Primitives::WiFiOn, "AvailableConnections of /org/freedesktop/NetworkManager/Devices/"},
        {"available connections of texts",
         [](FakeNetworkManager& nm, const QString& wifi, const QString&) {
             nm.setDeviceProperty(wifi, QStringLiteral("AvailableConnections"), QStringList{QStringLiteral("Home")});
         },
         {{"Wired", 1, 1, false}}, Primitives::WiFiOn, "has the D-Bus type \"as\", not \"ao\""},
        {"settings of numbers",
         [&](FakeNetworkManager& nm, const QString&, const QString& office) {
             nm.answer(office, settingsInterface, QStringLiteral("GetSettings"), QStringLiteral("a{si}"),
                       QStringLiteral("ret = {'connection': 1}"));
         },
         {{"Wired", 1, 1, false}, {"Home", 2, 1, false}}, Primitives::WiFiOn,
         "GetSettings of /org/freedesktop/NetworkManager/Settings/"},
        {"settings of texts",
         [&](FakeNetworkManager& nm, const QString&, const QString& office) {
             // Only the innermost type differs from the right one: plain texts where variants
             // belong. The id is readable here, and the connection is skipped nonetheless.
             nm.answer(office, settingsInterface, QStringLiteral("GetSettings"), QStringLiteral("a{sa{ss}}"),
                       QStringLiteral("ret = {'connection': {'id': 'Office'}}"));
         },
         {{"Wired", 1, 1, false}, {"Home", 2, 1, false}}, Primitives::WiFiOn,
         "has the D-Bus type \"a{sa{ss}}\", not \"a{sa{sv}}\""},
    };
    networkManager.start();
    for (const WrongShape& c : cases) {
        SCOPED_TRACE(c.what);
        // The devices are made anew for each case and removed at its end, so a property spoiled in
        // one case does not reach the next.
        const QString wired = networkManager.addEthernet("eth0", FakeNetworkManager::kDisconnected);
        networkManager.setAvailableConnections(wired, {networkManager.addConnection("Wired")});
        const QString wifi = networkManager.addWifi("wlan0", FakeNetworkManager::kDisconnected);
        const QString office = networkManager.addConnection("Office");
        networkManager.setAvailableConnections(wifi, {networkManager.addConnection("Home"), office});
        c.give(networkManager, wifi, office);
        auto log = CapturingLogger::install();
        // The published list survives from the case before, and the first two cases expect the
        // same empty result. Resetting the count makes the wait depend on a publication by the new
        // monitor.
        publications = 0;
        startMonitor();
        EXPECT_TRUE(waitFor([&] { return publications > 0 && published == c.expected && wifiState == c.wifi; }));
        // Also ends this case's monitor before its log is read and before the devices are taken
        // away.
        EXPECT_LT(destroyMonitor(), 5s);
        EXPECT_TRUE(log->anyContains(c.logged));
        // Done after each case, including those that left the device list alone, so the loop needs
        // no special handling.
        networkManager.repairDeviceList();
        networkManager.removeDevice(wired);
        networkManager.removeDevice(wifi);
    }
}

TEST_F(NetworkMonitorTest, ANetworkManagerThatNeverAnswersDoesNotHoldUpTheDestruction)
{
    networkManager.start();
    const QString wifi = networkManager.addWifi("wlan0", FakeNetworkManager::kDisconnected);
    networkManager.setAvailableConnections(wifi, {networkManager.addConnection("Home")});
    startMonitor();
    ASSERT_TRUE(waitForList({{"Home", 2, 1, false}}, Primitives::WiFiOn));
    networkManager.freezeDeviceList(dir / "frozen");
    // The marker shows that a scan has called GetDevices and is now waiting for a reply.
    // Destroying the monitor earlier could miss the situation the test is about.
    ASSERT_TRUE(waitFor([&] { return fs::exists(dir / "frozen"); }));
    // Qt's own time-out of 25 s would hold the destruction for that long.
    EXPECT_LT(destroyMonitor(), 10s);
}

// Every wait on another process that the main thread makes while the screen is built: the
// monitor's construction asks about NetworkManager, and the greeter screen asks pkaction, which
// asks polkit, before it shows. A peer that holds its name but answers nothing must cost no more
// than the bus bound of a few seconds; Qt's and pkaction's own waits are 25 s.
struct FrozenPeer {
    // One wait to be timed, with the peer that is frozen during it. run() takes the pointer by
    // reference so that the construction step can fill it; that step has no answer to compare and
    // returns nullopt.
    const char* step;
    FakeNetworkManager::Peer frozen;
    bool onBuiltMonitor;  // the step asks a monitor built before the peer froze
    std::function<std::optional<bool>(std::unique_ptr<Monitor>&)> run;  // the step's answer, if any
    std::optional<bool> answer;
};

TEST_F(NetworkMonitorTest, APeerThatHoldsItsNameButNeverAnswersCostsTheScreenNoMoreThanTheBusBound)
{
    using Peer = FakeNetworkManager::Peer;
    const FrozenPeer cases[] = {
        {"construction", Peer::NetworkManager, false,
         [](std::unique_ptr<Monitor>& monitor) {
             monitor = std::make_unique<Monitor>();
             return std::nullopt;
         },
         std::nullopt},
        // A check that polkit leaves unanswered refuses.
        {"network control check", Peer::Polkit, true,
         [](std::unique_ptr<Monitor>& monitor) { return monitor->canControlNetwork(); }, false},
        {"Wi-Fi switch check", Peer::Polkit, true,
         [](std::unique_ptr<Monitor>& monitor) { return monitor->canSwitchWifi(); }, false},
    };
    networkManager.start();
    networkManager.startPolkit();
    fs::remove(dir / "bin" / "pkaction");  // the real one, which asks polkit on the bus
    for (const FrozenPeer& c : cases) {
        SCOPED_TRACE(c.step);
        // Built while the peers still answer, so the time measured below belongs to the check
        // alone. For the construction step the pointer is left empty and run() does the building.
        monitor = c.onBuiltMonitor ? std::make_unique<Monitor>() : nullptr;
        networkManager.freeze(c.frozen);
        const auto started = std::chrono::steady_clock::now();
        EXPECT_EQ(c.run(monitor), c.answer);
        // Ten seconds lies between the bus bound of a few seconds and the 25 s default, leaving
        // room for a slow machine.
        EXPECT_LT(std::chrono::steady_clock::now() - started, 10s);
        // The next case builds its monitor against a NetworkManager that has to answer. The checks
        // above are EXPECTs, so this line is reached even when one of them fails.
        networkManager.thaw(c.frozen);
    }
}

TEST_F(NetworkMonitorTest, AFrozenNetworkManagerLeavesTheMonitorUsableAndTheListFillsOnceItAnswers)
{
    networkManager.start();
    const QString wifi = networkManager.addWifi("wlan0", FakeNetworkManager::kDisconnected);
    networkManager.setAvailableConnections(wifi, {networkManager.addConnection("Home")});
    networkManager.freeze(FakeNetworkManager::Peer::NetworkManager);
    const auto started = std::chrono::steady_clock::now();
    startMonitor();
    EXPECT_LT(std::chrono::steady_clock::now() - started, 10s);
    // The frozen peer still holds its name on the bus, and the fake pkaction says yes, so control
    // is granted although NetworkManager has not replied.
    EXPECT_TRUE(monitor->canControlNetwork());
    // The first scans wait out their bound and publish nothing listed.
    ASSERT_TRUE(waitFor([&] { return publications > 0; }));
    EXPECT_TRUE(published.isEmpty());
    // The same monitor must recover through its own later scans; it is neither restarted nor built
    // again.
    networkManager.thaw(FakeNetworkManager::Peer::NetworkManager);
    ASSERT_TRUE(waitForList({{"Home", 2, 1, false}}, Primitives::WiFiOn));
}

}  // namespace
