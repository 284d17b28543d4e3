/*
 * Provides the two ends of a signal connection: an emitter that sends a token and then a network
 * list, and a receiver that stores both and reports when the list has come.
 */
#pragma once

#include "NetworkTypes.h"
#include "TokenDesc.h"

#include <QObject>

class MetaTypesEmitter : public QObject {
    Q_OBJECT
public:
    void emitAll(const Primitives::TokenDesc& token, const ConnectionList& networks)
    {
        emit tokenFound(token);
        emit networksFound(networks, Primitives::WiFiOff);
    }

signals:
    void tokenFound(Primitives::TokenDesc token);
    void networksFound(ConnectionList networks, Primitives::WiFiState wifi);
};

class MetaTypesReceiver : public QObject {
    Q_OBJECT
public:
    Primitives::TokenDesc token;
    ConnectionList networks;
    /* Starts at a value other than the emitted WiFiOff, so a lost argument shows. */
    Primitives::WiFiState wifi = Primitives::NoWiFiDevice;

public slots:
    void onToken(Primitives::TokenDesc received) { token = received; }
    void onNetworks(QList<Network> received, Primitives::WiFiState state)
    {
        networks = received;
        wifi = state;
        emit networksReceived();
    }

signals:
    void networksReceived();
};
