/*
 * Wraps blocking NetworkManager calls on the D-Bus system bus. Requests share one timeout, and
 * property reads go through call. A missing bus or an unanswered call throws, while other error
 * replies become empty values, so callers must handle both.
 */
#include "NetworkBus.h"

#include "corvane/Logger.h"

#include <QDBusArgument>
#include <QDBusError>
#include <QDBusMessage>
#include <QDBusMetaType>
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

bool isServiceRegistered()
{
    QDBusMessage message = QDBusMessage::createMethodCall(
        QStringLiteral("org.freedesktop.DBus"), QStringLiteral("/org/freedesktop/DBus"),
        QStringLiteral("org.freedesktop.DBus"), QStringLiteral("NameHasOwner"));
    message.setArguments({QString::fromLatin1(kService)});
    const QDBusMessage reply = systemBus().call(message, QDBus::Block, kCallTimeoutMs);
    // An error reply or a timeout counts as not registered; only a missing bus connection throws.
    return reply.type() == QDBusMessage::ReplyMessage && reply.arguments().value(0).toBool();
}

QVariantList call(const QString& path, const char* interface, const char* method, const QVariantList& arguments)
{
    QDBusMessage message = QDBusMessage::createMethodCall(kService, path, interface, method);
    message.setArguments(arguments);
    const QDBusMessage reply = systemBus().call(message, QDBus::Block, kCallTimeoutMs);
    // Only silence is an exception. Other errors, such as an object that has vanished, return an
    // empty list, which looks the same as a method without results.
    if (reply.type() == QDBusMessage::ErrorMessage && QDBusError(reply).type() == QDBusError::NoReply)
        throw std::runtime_error("NetworkManager did not answer " + std::string(method) + " of " + path.toStdString());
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
    // Get wraps its result in a D-Bus variant, so the value is unwrapped once here.
    return reply.first().value<QDBusVariant>().variant();
}

QString signature(const QVariant& value)
{
    // Qt leaves types it cannot convert by itself as a QDBusArgument, which knows its own
    // signature; for others it follows from the Qt type, so a QString gives "s".
    if (value.userType() == qMetaTypeId<QDBusArgument>())
        return value.value<QDBusArgument>().currentSignature();
    return QString::fromLatin1(QDBusMetaType::typeToSignature(value.userType()));
}

bool hasSignature(const QVariant& value, const char* expected, const char* what, const QString& path)
{
    const QString found = signature(value);
    if (found == QLatin1String(expected))
        return true;
    Corvane::Logger::instance().error(std::string(what) + " of " + path.toStdString() + " has the D-Bus type \"" +
                                      found.toStdString() + "\", not \"" + expected + "\": skipped");
    return false;
}

}  // namespace Utils::Network::Bus
