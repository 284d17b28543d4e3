#include "NetworkBus.h"

#include <QDBusMessage>
#include <QDBusVariant>

#include <stdexcept>

namespace Utils::Network::Bus {

QDBusConnection systemBus()
{
    QDBusConnection bus = QDBusConnection::systemBus();
    if (!bus.isConnected())
        throw std::runtime_error("D-Bus system bus is not connected");
    return bus;
}

QVariantList call(const QString& path, const char* interface, const char* method, const QVariantList& arguments)
{
    QDBusMessage message = QDBusMessage::createMethodCall(kService, path, interface, method);
    message.setArguments(arguments);
    const QDBusMessage reply = systemBus().call(message);
    if (reply.type() != QDBusMessage::ReplyMessage)
        return {};
    return reply.arguments();
}

QVariant property(const QString& path, const char* interface, const char* name)
{
    const QVariantList reply =
        call(path, "org.freedesktop.DBus.Properties", "Get", {QString::fromLatin1(interface), QString::fromLatin1(name)});
    if (reply.isEmpty())
        return {};
    return reply.first().value<QDBusVariant>().variant();
}

}  // namespace Utils::Network::Bus
