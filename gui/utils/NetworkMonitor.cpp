#include "NetworkMonitor.h"

#include "NetworkBus.h"
#include "NetworkEthernet.h"
#include "NetworkWifi.h"

#include "corvane/Logger.h"
#include "utils/ChildProcess.h"
#include "utils/Commands.h"
#include "utils/Files.h"
#include "utils/Session.h"

#include <QDBusArgument>
#include <QDBusObjectPath>

#include <unistd.h>

#include <algorithm>
#include <locale>
#include <stdexcept>
#include <vector>

namespace Utils::Network {
namespace {

constexpr int kWifiType = 2;
constexpr int kEthernetType = 1;

// nmcli with its own arguments: a connection name reaches it unchanged, whatever it holds.
void runNmcliDetached(std::vector<std::string> arguments)
{
    std::thread([arguments = std::move(arguments)] {
        try {
            ChildProcess nmcli("nmcli", arguments, ::getuid(), ::getgid(), false);
            while (!nmcli.readOutput().empty()) {
            }
            nmcli.wait();
        } catch (const std::exception& failure) {
            Corvane::Logger::instance().error(std::string("Cannot run nmcli: ") + failure.what());
        }
    }).detach();
}

struct PlannedDevice {
    enum class Action { Keep, Add, Remove } action;
    int type = 0;
    QString path;
};

std::unique_ptr<Device> makeDevice(const PlannedDevice& planned)
{
    if (planned.type == kWifiType)
        return std::make_unique<Wifi>(planned.path);
    return std::make_unique<Ethernet>(planned.path);
}

QList<QDBusObjectPath> listDevices()
{
    const QVariantList reply = Bus::call(Bus::kManagerPath, Bus::kManagerInterface, "GetDevices");
    if (reply.isEmpty())
        throw std::runtime_error("GetDevices wrong call result");
    const QVariant& devices = reply.first();
    if (Bus::signature(devices) != QLatin1String("ao"))
        throw std::runtime_error("GetDevices wrong result type");
    return qdbus_cast<QList<QDBusObjectPath>>(devices);
}

}  // namespace

bool hasPolkitPermission(const std::string& actionId)
{
    try {
        if (!findExecutable("pkaction"))
            return true;
        // pkaction asks polkit on the bus with a wait of 25 s, and this runs while the screen is
        // built: a polkit that holds its name but does not answer is cut off at the bus bound.
        const std::string limit = std::to_string(Bus::kCallTimeoutMs / 1000);
        std::string output =
            runCommand("LANG=C timeout " + limit + " pkaction --action-id " + actionId + " --verbose 2>&1").second;
        const std::locale locale;
        std::transform(output.begin(), output.end(), output.begin(),
                       [&](char c) { return std::tolower(c, locale); });
        std::erase(output, ' ');
        const char* grant = currentSeat().empty() ? "implicitany:yes" : "implicitactive:yes";
        return output.find(grant) != std::string::npos;
    } catch (...) {
        return false;
    }
}

Monitor::Monitor(QObject* parent) : QObject(parent)
{
    try {
        // The bus answers for the name: the screen is built before NetworkManager answers anything.
        if (!Bus::isServiceRegistered())
            throw std::runtime_error("NetworkManager is not available");
        networkManagerPresent_ = true;
        connect(this, &Monitor::networkListContainsChanges, this, &Monitor::onNetworkListContainsChanges,
                Qt::QueuedConnection);
    } catch (const std::exception& failure) {
        Corvane::Logger::instance().error(failure.what());
    }
}

Monitor::~Monitor()
{
    stop();
}

void Monitor::stop()
{
    if (stopRequested_.exchange(true) || !poller_.joinable())
        return;
    {
        std::lock_guard lock(wakeMutex_);
    }
    wake_.notify_all();
    poller_.join();
}

bool Monitor::canControlNetwork() const
{
    return networkManagerPresent_ && hasPolkitPermission("org.freedesktop.NetworkManager.network-control");
}

bool Monitor::canSwitchWifi() const
{
    return networkManagerPresent_ && hasPolkitPermission("org.freedesktop.NetworkManager.enable-disable-wifi");
}

void Monitor::start()
{
    if (poller_.joinable())
        return;
    poller_ = std::thread([this] { monitorLoop(); });
}

void Monitor::monitorLoop() noexcept
{
    while (!stopRequested_) {
        if (scanDevices())
            emit networkListContainsChanges();
        std::unique_lock lock(wakeMutex_);
        wake_.wait_for(lock, std::chrono::seconds(1), [this] { return stopRequested_.load(); });
    }
}

bool Monitor::scanDevices()
{
    try {
        Bus::systemBus();
        // Only this thread changes the table, so it reads the names without the lock.
        std::map<QString, PlannedDevice> plan;
        for (const auto& [name, device] : devices_)
            plan[name] = {PlannedDevice::Action::Remove, 0, {}};
        for (const QDBusObjectPath& device : listDevices()) {
            const int type = Bus::property(device.path(), Bus::kDeviceInterface, "DeviceType").toInt();
            if (type != kWifiType && type != kEthernetType)
                continue;
            const QString name = Bus::property(device.path(), Bus::kDeviceInterface, "Interface").toString();
            const auto action = devices_.contains(name) ? PlannedDevice::Action::Keep : PlannedDevice::Action::Add;
            plan[name] = {action, type, device.path()};
        }

        // New devices are made before the lock is taken: the main thread never waits for that.
        std::map<QString, std::unique_ptr<Device>> added;
        for (const auto& [name, planned] : plan)
            if (planned.action == PlannedDevice::Action::Add)
                added[name] = makeDevice(planned);
        bool changed = !added.empty();
        {
            std::lock_guard lock(mutex_);
            for (const auto& [name, planned] : plan) {
                if (planned.action == PlannedDevice::Action::Remove) {
                    devices_.erase(name);
                    changed = true;
                }
            }
            devices_.merge(added);
        }

        // A device that NetworkManager leaves unanswered costs a call's time-out: a stop does not
        // wait for the others as well.
        for (const auto& [name, device] : devices_) {
            if (stopRequested_)
                break;
            changed = device->guardedUpdate() || changed;
        }
        return changed;
    } catch (const std::exception& failure) {
        Corvane::Logger::instance().error(std::string("Error in network monitor: ") + failure.what());
    } catch (...) {
        Corvane::Logger::instance().error("Unknown error in network monitor");
    }
    std::lock_guard lock(mutex_);
    devices_.clear();
    return true;
}

void Monitor::onNetworkListContainsChanges()
{
    ConnectionList networks;
    Primitives::WiFiState wifi = Primitives::NoWiFiDevice;
    {
        std::lock_guard lock(mutex_);
        for (const auto& [name, device] : devices_) {
            if (dynamic_cast<const Wifi*>(device.get())) {
                if (device->state() == Device::kUnavailable) {
                    wifi = Primitives::WiFiOff;
                    continue;
                }
                wifi = Primitives::WiFiOn;
            }
            networks.append(device->networks());
        }
    }
    // Emitted after the lock is released: a receiver may call back into the monitor.
    emit networkListIsUpdated(networks, wifi);
}

void Monitor::toggleConnection(QString name, bool up)
{
    {
        std::lock_guard lock(mutex_);
        const auto holder = std::find_if(devices_.begin(), devices_.end(),
                                         [&](const auto& entry) { return entry.second->hasConnection(name); });
        if (holder != devices_.end()) {
            if (up)
                holder->second->setConnecting(name);
            else
                holder->second->setDisconnecting();
        }
    }
    // "id" first: a name such as "uuid" or "--help" would otherwise be read as nmcli's own word.
    runNmcliDetached({"connection", up ? "up" : "down", "id", name.toStdString()});
    onNetworkListContainsChanges();
}

void Monitor::toggleWiFi(bool on)
{
    runNmcliDetached({"radio", "wifi", on ? "on" : "off"});
}

}  // namespace Utils::Network
