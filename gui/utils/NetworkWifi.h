#pragma once

#include "NetworkDevice.h"

namespace Utils::Network {

// A Wi-Fi device: every available connection is a row; the active one carries the device's
// status, and a connection that did not come up is marked failed until the next attempt.
class Wifi : public Device {
public:
    explicit Wifi(const QString& path);

    void setConnecting(const QString& name) override;
    bool hasConnection(const QString& name) const override;
    ConnectionList networks() const override;

protected:
    void fetch() override;
    bool apply() override;

private:
    // The name of the device's active connection; empty without one.
    QString activeConnectionName() const;

    struct Reading {
        std::optional<int> state;
        QStringList available;
        QString active;
    };
    Reading reading_;  // the polling thread's alone

    QStringList available_;
    QString active_;
    QString failed_;
};

}  // namespace Utils::Network
