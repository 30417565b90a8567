#include "platform.h"

#include <QCoreApplication>
#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusPendingCallWatcher>
#include <QDesktopServices>
#include <QFileInfo>
#include <QUrl>


namespace nv::platform {

void reveal(const std::string& utf8_path, bool is_folder) {
    const QString path = QString::fromStdString(utf8_path);
    const QString folder = is_folder ? path : QFileInfo(path).absolutePath();
    auto open_folder = [folder] { QDesktopServices::openUrl(QUrl::fromLocalFile(folder)); };
    auto bus = QDBusConnection::sessionBus();
    if (!bus.isConnected()) {
        open_folder();
        return;
    }
    // Asked without waiting: this runs on the window's thread, and a missing file manager
    // must not hold it up. The folder opens instead when the call fails.
    QDBusMessage msg = QDBusMessage::createMethodCall("org.freedesktop.FileManager1", "/org/freedesktop/FileManager1",
                                                      "org.freedesktop.FileManager1",
                                                      is_folder ? "ShowFolders" : "ShowItems");
    msg << QStringList{QUrl::fromLocalFile(path).toString()} << QString();
    auto* watcher = new QDBusPendingCallWatcher(bus.asyncCall(msg, 1500), qApp);
    QObject::connect(watcher, &QDBusPendingCallWatcher::finished, qApp, [watcher, open_folder] {
        if (watcher->isError()) open_folder();
        watcher->deleteLater();
    });
}

} // namespace nv::platform
