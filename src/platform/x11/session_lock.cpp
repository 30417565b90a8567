#include "session_lock.h"

#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusVariant>
#include <QVariant>

namespace nv::platform {

namespace {

// One method call with a short wait; an invalid answer when nobody answers.
QVariant ask(const QDBusConnection& bus, const char* service, const char* path, const char* iface,
             const char* method, const QVariantList& args = {}) {
    if (!bus.isConnected()) return {};
    QDBusMessage msg = QDBusMessage::createMethodCall(service, path, iface, method);
    msg.setArguments(args);
    QDBusMessage reply = bus.call(msg, QDBus::Block, 800);
    if (reply.type() != QDBusMessage::ReplyMessage || reply.arguments().isEmpty()) return {};
    QVariant v = reply.arguments().first();
    if (v.userType() == qMetaTypeId<QDBusVariant>()) v = v.value<QDBusVariant>().variant();
    return v;
}

} // namespace

bool session_locked() {
    if (ask(QDBusConnection::sessionBus(), "org.freedesktop.ScreenSaver", "/org/freedesktop/ScreenSaver",
            "org.freedesktop.ScreenSaver", "GetActive")
            .toBool())
        return true;
    return ask(QDBusConnection::systemBus(), "org.freedesktop.login1", "/org/freedesktop/login1/session/auto",
               "org.freedesktop.DBus.Properties", "Get",
               {QString("org.freedesktop.login1.Session"), QString("LockedHint")})
        .toBool();
}

} // namespace nv::platform
