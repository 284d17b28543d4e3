#pragma once

#include "SystemBus.h"

#include <QString>
#include <QStringList>
#include <QVariantList>

#include <filesystem>
#include <memory>

// python3-dbusmock's NetworkManager on a private system bus, driven through its mock interface.
// The bus comes first; NetworkManager only when started, so a test can go without it.
class FakeNetworkManager {
public:
    // NetworkManager's device states used by the tests.
    static constexpr int kUnavailable = 20;
    static constexpr int kDisconnected = 30;
    static constexpr int kPrepare = 40;
    static constexpr int kNeedAuth = 60;
    static constexpr int kIpConfig = 70;
    static constexpr int kActivated = 100;

    // Points DBUS_SYSTEM_BUS_ADDRESS at the new bus: call before the process first uses it.
    explicit FakeNetworkManager(const std::filesystem::path& dir);
    ~FakeNetworkManager();

    void start();
    // python3-dbusmock's polkit on the same bus, which a real pkaction asks.
    void startPolkit();

    // A peer that keeps its name on the bus but answers nothing until thawed, as a hung process.
    enum class Peer { NetworkManager, Polkit };
    void freeze(Peer peer);
    void thaw(Peer peer);

    QString addEthernet(const QString& interfaceName, int state);
    QString addWifi(const QString& interfaceName, int state);
    // A device of a kind the monitor does not show (a bridge).
    QString addOtherDevice(const QString& interfaceName);
    void removeDevice(const QString& device);
    // A saved connection with this name; its settings object path.
    QString addConnection(const QString& name);
    void setAvailableConnections(const QString& device, const QStringList& connections);
    void setState(const QString& device, int state);
    // The connection made active on the device, which goes to state 100; the active object path.
    QString activate(const QString& device, const QString& connection);
    // No active connection, state 30.
    void deactivate(const QString& device, const QString& active);
    // GetDevices answers a text instead of the list of devices, until repaired.
    void breakDeviceList();
    void repairDeviceList();
    // GetDevices never answers: NetworkManager is frozen as a whole from the first call on, which
    // creates the marker file.
    void freezeDeviceList(const std::filesystem::path& marker);
    // The object's method answers with this signature, its value the Python code's "ret".
    void answer(const QString& path, const QString& interface, const QString& method, const QString& signature,
                const QString& code);
    // A device property set to a value of any D-Bus type.
    void setDeviceProperty(const QString& device, const QString& name, const QVariant& value);

private:
    void answerDeviceList(const QString& signature, const QString& code);
    QVariantList mock(const char* method, const QVariantList& arguments);

    std::filesystem::path dir_;
    std::unique_ptr<LightDmRig::SystemBus> bus_;
    LightDmRig::RigProcess& process(Peer peer) const;
    void startMock(std::unique_ptr<LightDmRig::RigProcess>& process, const char* templateName, const QString& name);

    std::unique_ptr<LightDmRig::RigProcess> networkManager_;
    std::unique_ptr<LightDmRig::RigProcess> polkit_;
    int devices_ = 0;
    int activeConnections_ = 0;
};
