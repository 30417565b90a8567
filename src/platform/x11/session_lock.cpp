#include "session_lock.h"

#include <QDBusConnection>
#include <QDBusInterface>
#include <QDBusReply>
#include <QDBusVariant>

namespace nv::platform {

bool session_locked() {
    auto session = QDBusConnection::sessionBus();
    if (session.isConnected()) {
        QDBusInterface saver("org.freedesktop.ScreenSaver", "/org/freedesktop/ScreenSaver",
                             "org.freedesktop.ScreenSaver", session);
        saver.setTimeout(800);
        if (saver.isValid()) {
            QDBusReply<bool> active = saver.call("GetActive");
            if (active.isValid() && active.value()) return true;
        }
    }
    auto system = QDBusConnection::systemBus();
    if (system.isConnected()) {
        QDBusInterface props("org.freedesktop.login1", "/org/freedesktop/login1/session/auto",
                             "org.freedesktop.DBus.Properties", system);
        props.setTimeout(800);
        if (props.isValid()) {
            QDBusReply<QDBusVariant> hint = props.call("Get", "org.freedesktop.login1.Session", "LockedHint");
            if (hint.isValid() && hint.value().variant().toBool()) return true;
        }
    }
    return false;
}

} // namespace nv::platform
