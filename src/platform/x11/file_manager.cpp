#include "file_manager.h"

#include <QDBusConnection>
#include <QDBusInterface>
#include <QDBusReply>
#include <QDesktopServices>
#include <QFileInfo>
#include <QUrl>

namespace nv::platform {

void reveal(const QString& path, bool is_folder) {
    const QString uri = QUrl::fromLocalFile(path).toString();
    auto bus = QDBusConnection::sessionBus();
    if (bus.isConnected()) {
        QDBusInterface fm("org.freedesktop.FileManager1", "/org/freedesktop/FileManager1",
                          "org.freedesktop.FileManager1", bus);
        fm.setTimeout(1500);
        if (fm.isValid()) {
            QDBusMessage reply = fm.call(is_folder ? "ShowFolders" : "ShowItems", QStringList{uri}, QString());
            if (reply.type() == QDBusMessage::ReplyMessage) return;
        }
    }
    QString folder = is_folder ? path : QFileInfo(path).absolutePath();
    QDesktopServices::openUrl(QUrl::fromLocalFile(folder));
}

} // namespace nv::platform
