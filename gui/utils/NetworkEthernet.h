#pragma once

#include "NetworkDevice.h"

namespace Utils::Network {

// A wired device: one row, its first available connection by name, marked failed for one
// update after an attempt that fell back to disconnected.
class Ethernet : public Device {
public:
    explicit Ethernet(const QString& path);

    void setConnecting(const QString& name) override;
    bool hasConnection(const QString& name) const override;
    ConnectionList networks() const override;

protected:
    void fetch() override;
    bool apply() override;

private:
    struct Reading {
        std::optional<int> state;
        QString connection;
    };
    Reading reading_;  // the polling thread's alone

    QString connection_;
    bool failed_ = false;
};

}  // namespace Utils::Network
