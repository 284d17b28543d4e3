#!/usr/bin/python3
"""Fills python3-dbusmock's NetworkManager on the demo seat's bus: one wired connection, up, and
one Wi-Fi connection to a visible access point, down. The bus is DBUS_SYSTEM_BUS_ADDRESS."""
import sys
import time

import dbus

ACTIVATED = 100
DISCONNECTED = 30
ACTIVE_CONNECTION_ACTIVATED = 2


def mock_interface(bus):
    for _ in range(100):  # the mock takes a moment to own its name
        try:
            manager = bus.get_object('org.freedesktop.NetworkManager', '/org/freedesktop/NetworkManager')
            mock = dbus.Interface(manager, 'org.freedesktop.DBus.Mock')
            mock.GetCalls()
            return mock
        except dbus.exceptions.DBusException:
            time.sleep(0.1)
    sys.exit('NetworkManager mock did not appear on the bus')


def main():
    bus = dbus.SystemBus()
    mock = mock_interface(bus)
    settings = dbus.Interface(bus.get_object('org.freedesktop.NetworkManager', '/org/freedesktop/NetworkManager/Settings'),
                              'org.freedesktop.NetworkManager.Settings')

    wired = mock.AddEthernetDevice('mock_Ethernet1', 'eth0', ACTIVATED)
    wired_connection = settings.AddConnection(dbus.Dictionary({
        'connection': dbus.Dictionary({'id': 'Wired connection 1', 'type': '802-3-ethernet',
                                       'interface-name': 'eth0'}, signature='sv'),
    }, signature='sa{sv}'))
    mock.AddActiveConnection([wired], wired_connection, '/', 'Wired1', ACTIVE_CONNECTION_ACTIVATED)

    wifi = mock.AddWiFiDevice('mock_WiFi1', 'wlan0', DISCONNECTED)
    mock.AddAccessPoint(wifi, 'Mock_AP1', 'Corvane demo Wi-Fi', '00:23:F8:7E:12:BB', 2, 2437, 54000, 82, 0x100)
    mock.AddWiFiConnection(wifi, 'Mock_Con1', 'Corvane demo Wi-Fi', 'wpa-psk')


if __name__ == '__main__':
    main()
