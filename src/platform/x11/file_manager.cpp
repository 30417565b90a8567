/*
 * Shows a path in the file manager through the session bus's FileManager1 interface, and falls
 * back to opening the containing folder through QDesktopServices. reveal asks without waiting and
 * never blocks its caller. show_file blocks for up to timeout_ms and reports whether the file
 * manager answered.
 */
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
    // For a file the fallback opens its parent folder; for a folder it opens the folder itself.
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
    // Both FileManager1 methods take a list of file URIs and a startup id, which is left empty
    // here.
    msg << QStringList{QUrl::fromLocalFile(path).toString(QUrl::FullyEncoded)} << QString();
    // The watcher is parented to qApp and deletes itself once finished. The answer is waited for
    // at most 1500 ms.
    auto* watcher = new QDBusPendingCallWatcher(bus.asyncCall(msg, 1500), qApp);
    QObject::connect(watcher, &QDBusPendingCallWatcher::finished, qApp, [watcher, open_folder] {
        if (watcher->isError()) open_folder();
        watcher->deleteLater();
    });
}

bool show_file(const std::string& utf8_path, int timeout_ms) {
    const QString path = QString::fromStdString(utf8_path);
    auto bus = QDBusConnection::sessionBus();
    if (bus.isConnected()) {
        QDBusMessage msg = QDBusMessage::createMethodCall("org.freedesktop.FileManager1",
                                                          "/org/freedesktop/FileManager1",
                                                          "org.freedesktop.FileManager1", "ShowItems");
        msg << QStringList{QUrl::fromLocalFile(path).toString(QUrl::FullyEncoded)} << QString();
        // an answer without an error is the file manager saying it showed the file
        if (bus.call(msg, QDBus::Block, timeout_ms).type() == QDBusMessage::ReplyMessage) return true;
    }
    const QUrl folder = QUrl::fromLocalFile(QFileInfo(path).absolutePath());
    // Queued onto qApp's thread, so the folder opens after this returns false. It also opens from
    // the event loop rather than from the calling thread.
    QMetaObject::invokeMethod(qApp, [folder] { QDesktopServices::openUrl(folder); }, Qt::QueuedConnection);
    return false;
}

} // namespace nv::platform
