#pragma once

#include "NetworkDevice.h"
#include "NetworkTypes.h"

#include <QObject>
#include <QString>

#include <atomic>
#include <condition_variable>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

namespace Utils::Network {

// The greeter's client of NetworkManager: a polling thread keeps a table of the Wi-Fi and wired
// devices; when anything changed, the main thread publishes the rows of all devices. Without a
// system bus or NetworkManager the monitor stays reduced: it may not control anything.
class Monitor : public QObject {
    Q_OBJECT
public:
    explicit Monitor(QObject* parent = nullptr);
    ~Monitor() override;

    bool canControlNetwork() const;
    bool canSwitchWifi() const;

    // Starts the polling thread; a second call does nothing.
    void start();
    // Runs nmcli in the background and shows the connection as connecting or disconnecting at once.
    void toggleConnection(QString name, bool up);
    void toggleWiFi(bool on);
    // Collects the rows of all devices and emits networkListIsUpdated.
    void onNetworkListContainsChanges();

signals:
    void networkListContainsChanges();
    void networkListIsUpdated(ConnectionList networks, Primitives::WiFiState wifi);

private:
    void monitorLoop() noexcept;
    bool scanDevices();
    void stop();

    std::thread poller_;
    std::atomic<bool> stopRequested_{false};
    std::mutex wakeMutex_;
    std::condition_variable wake_;  // cuts the pause between scans short when stopping
    std::mutex mutex_;              // guards the table; taken before any device's mutex
    std::map<QString, std::unique_ptr<Device>> devices_;
    // NetworkManager held its name on the bus at construction; else the monitor stays reduced.
    bool networkManagerPresent_ = false;
};

// Whether polkit grants the action to this session without asking: implicit active on a seat,
// implicit any without one; granted when pkaction is not installed, refused on any failure.
bool hasPolkitPermission(const std::string& actionId);

}  // namespace Utils::Network
