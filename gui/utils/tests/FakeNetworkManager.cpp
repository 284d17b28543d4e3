/*
 * Runs python-dbusmock's NetworkManager and polkit templates as child processes on a private
 * system bus and changes what they report, so that a test can play out network events. The
 * constructor brings up the bus, and start() or startPolkit() must follow before that peer is
 * used. Devices and connections are then known by the object paths that the add functions return.
 * Nearly every change goes through callOrThrow, so a refused call ends the test step with an
 * exception; freezing and thawing use signals instead.
 */
#include "FakeNetworkManager.h"

#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDBusMessage>
#include <QDBusMetaType>
#include <QDBusObjectPath>
#include <QDBusVariant>

#include <csignal>
#include <cstdlib>
#include <stdexcept>

using ConnectionSettings = QMap<QString, QVariantMap>;
// Lets the nested map travel inside a QVariant; once registered with Qt D-Bus in the constructor
// it is marshalled as a{sa{sv}}, the type AddConnection takes.
Q_DECLARE_METATYPE(ConnectionSettings)

namespace {

using namespace std::chrono_literals;

const QString kService = QStringLiteral("org.freedesktop.NetworkManager");
const QString kManagerPath = QStringLiteral("/org/freedesktop/NetworkManager");
const QString kDeviceInterface = QStringLiteral("org.freedesktop.NetworkManager.Device");
// Python that the mock runs as the body of GetDevices: what it leaves in ret is the reply, here
// every object path containing /Devices.
const char* const kDeviceListCode = "ret = [k for k in objects.keys() if '/Devices' in k]";

QVariantList callOrThrow(const QString& path, const QString& interface, const QString& method,
                         const QVariantList& arguments)
{
    QDBusMessage message = QDBusMessage::createMethodCall(kService, path, interface, method);
    message.setArguments(arguments);
    const QDBusMessage reply = QDBusConnection::systemBus().call(message);
    // Qt reports a failed or timed-out call as an error message, not as an exception, so anything
    // but a reply is turned into one here.
    if (reply.type() != QDBusMessage::ReplyMessage)
        throw std::runtime_error("fake NetworkManager: " + method.toStdString() + ": " + reply.errorMessage().toStdString());
    return reply.arguments();
}

}  // namespace

FakeNetworkManager::FakeNetworkManager(const std::filesystem::path& dir) : dir_(dir)
{
    qDBusRegisterMetaType<ConnectionSettings>();
    bus_ = std::make_unique<LightDmRig::SystemBus>(dir);
    // Must happen before the first use of QDBusConnection::systemBus() in this process: Qt
    // connects once and keeps that connection, so a later change of the address would have no
    // effect on it.
    setenv("DBUS_SYSTEM_BUS_ADDRESS", bus_->address().c_str(), 1);
}

// The body runs before the members are destroyed, so the process objects still exist and their
// pids can be signalled; a peer that was never started is null and is passed over.
FakeNetworkManager::~FakeNetworkManager()
{
    // A stopped process would hold its SIGTERM until the grace time runs out.
    for (const auto* peer : {&networkManager_, &polkit_})
        if (*peer)
            ::kill((*peer)->pid(), SIGCONT);
}

void FakeNetworkManager::start()
{
    startMock(networkManager_, "networkmanager", kService);
}

void FakeNetworkManager::startPolkit()
{
    startMock(polkit_, "polkitd", QStringLiteral("org.freedesktop.PolicyKit1"));
}

void FakeNetworkManager::startMock(std::unique_ptr<LightDmRig::RigProcess>& process, const char* templateName,
                                   const QString& name)
{
    process = std::make_unique<LightDmRig::RigProcess>(
        std::vector<std::string>{"/usr/bin/python3", "-m", "dbusmock", "--system", "--template", templateName},
        std::map<std::string, std::string>{{"DBUS_SYSTEM_BUS_ADDRESS", bus_->address()}},
        dir_ / (std::string(templateName) + ".log"));
    // A started process does not own its bus name yet, and a call sent too early would fail, so
    // the name is awaited for up to 10 seconds.
    const bool appeared = LightDmRig::waitUntil(
        [&] { return QDBusConnection::systemBus().interface()->isServiceRegistered(name).value(); }, 10s);
    if (!appeared)
        throw std::runtime_error("the fake " + std::string(templateName) + " did not appear on the private bus");
}

LightDmRig::RigProcess& FakeNetworkManager::process(Peer peer) const
{
    const auto& process = peer == Peer::NetworkManager ? networkManager_ : polkit_;
    if (!process)
        throw std::logic_error("fake peer frozen or thawed before it was started");
    return *process;
}

// SIGSTOP suspends the process but leaves its bus connection open: the name stays owned, and
// callers wait for an answer instead of getting an error at once.
void FakeNetworkManager::freeze(Peer peer)
{
    ::kill(process(peer).pid(), SIGSTOP);
}

void FakeNetworkManager::thaw(Peer peer)
{
    ::kill(process(peer).pid(), SIGCONT);
}

QVariantList FakeNetworkManager::mock(const char* method, const QVariantList& arguments)
{
    return callOrThrow(kManagerPath, QStringLiteral("org.freedesktop.DBus.Mock"), QString::fromLatin1(method), arguments);
}

QString FakeNetworkManager::addEthernet(const QString& interfaceName, int state)
{
    // The counter is raised before use and shared with addWifi, so names never repeat: an Ethernet
    // device and then a Wi-Fi one become dev1 and dev2. The reply's first value is the new
    // object's path.
    return mock("AddEthernetDevice", {QStringLiteral("dev%1").arg(++devices_), interfaceName, state}).value(0).toString();
}

QString FakeNetworkManager::addWifi(const QString& interfaceName, int state)
{
    return mock("AddWiFiDevice", {QStringLiteral("dev%1").arg(++devices_), interfaceName, state}).value(0).toString();
}

QString FakeNetworkManager::addOtherDevice(const QString& interfaceName)
{
    // Made as an Ethernet device first; afterwards only its DeviceType is overwritten, so the rest
    // still looks like an activated Ethernet device.
    const QString path = addEthernet(interfaceName, kActivated);
    mock("SetProperty", {path, kDeviceInterface, QStringLiteral("DeviceType"),
                         QVariant::fromValue(QDBusVariant(QVariant::fromValue(13u)))});
    return path;
}

void FakeNetworkManager::removeDevice(const QString& device)
{
    mock("RemoveObject", {device});
}

QString FakeNetworkManager::addConnection(const QString& name)
{
    ConnectionSettings settings;
    settings[QStringLiteral("connection")] = {{QStringLiteral("id"), name},
                                              {QStringLiteral("type"), QStringLiteral("802-11-wireless")}};
    // Goes to NetworkManager's own Settings interface rather than the mock's control interface, as
    // a real client would add a connection.
    const QVariantList reply = callOrThrow(QStringLiteral("/org/freedesktop/NetworkManager/Settings"),
                                           QStringLiteral("org.freedesktop.NetworkManager.Settings"),
                                           QStringLiteral("AddConnection"), {QVariant::fromValue(settings)});
    return reply.value(0).value<QDBusObjectPath>().path();
}

void FakeNetworkManager::setAvailableConnections(const QString& device, const QStringList& connections)
{
    // A list of QDBusObjectPath is marshalled as ao, the property's type; a plain string list
    // would go out as as.
    QList<QDBusObjectPath> paths;
    for (const QString& connection : connections)
        paths.append(QDBusObjectPath(connection));
    setDeviceProperty(device, QStringLiteral("AvailableConnections"), QVariant::fromValue(paths));
}

void FakeNetworkManager::setState(const QString& device, int state)
{
    // The cast matters: State is an unsigned property, and an int would be sent with the signed
    // type.
    setDeviceProperty(device, QStringLiteral("State"), QVariant::fromValue(uint(state)));
}

void FakeNetworkManager::setDeviceProperty(const QString& device, const QString& name, const QVariant& value)
{
    // SetProperty takes a variant as its last argument. Without the QDBusVariant wrapper Qt would
    // send the bare inner type.
    mock("SetProperty", {device, kDeviceInterface, name, QVariant::fromValue(QDBusVariant(value))});
}

QString FakeNetworkManager::activate(const QString& device, const QString& connection)
{
    return mock("AddActiveConnection", {QStringList{device}, connection, QStringLiteral("/"),
                                        QStringLiteral("active%1").arg(++activeConnections_), 2u})
        .value(0)
        .toString();
}

void FakeNetworkManager::deactivate(const QString& device, const QString& active)
{
    mock("RemoveActiveConnection", {device, active});
}

void FakeNetworkManager::breakDeviceList()
{
    // The reply is a valid message of the wrong type, a string where object paths are expected, so
    // the client meets a malformed answer rather than a D-Bus error.
    answerDeviceList(QStringLiteral("s"), QStringLiteral("ret = 'no devices today'"));
}

void FakeNetworkManager::repairDeviceList()
{
    answerDeviceList(QStringLiteral("ao"), QString::fromLatin1(kDeviceListCode));
}

void FakeNetworkManager::freezeDeviceList(const std::filesystem::path& marker)
{
    // The marker file is created before the sleep, so once it exists a test knows that the call
    // has arrived and is being held.
    answerDeviceList(QStringLiteral("ao"), QStringLiteral("open('%1', 'w').close()\nimport time\ntime.sleep(600)")
                                               .arg(QString::fromStdString(marker.string())));
}

void FakeNetworkManager::answerDeviceList(const QString& signature, const QString& code)
{
    answer(kManagerPath, QStringLiteral("org.freedesktop.NetworkManager"), QStringLiteral("GetDevices"), signature, code);
}

void FakeNetworkManager::answer(const QString& path, const QString& interface, const QString& method,
                                const QString& signature, const QString& code)
{
    // The empty third argument is the input signature, for a method without arguments. Adding a
    // method that exists replaces it, which is how the device list is broken and repaired while
    // the mock runs.
    callOrThrow(path, QStringLiteral("org.freedesktop.DBus.Mock"), QStringLiteral("AddMethod"),
                {interface, method, QString(), signature, code});
}
