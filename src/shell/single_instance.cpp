#include "single_instance.h"

#include <QCryptographicHash>
#include <QDir>
#include <QLocalSocket>
#include <QStandardPaths>
#include <cstdio>

#include "app_info.h"

namespace nv::shell {

namespace {

constexpr int kWaitMs = 3000;
constexpr char kShow[] = "show\n";
constexpr char kShown[] = "ok\n";

// Asks a running program to show itself; false when none answers on the name.
bool ask_running(const QString& name) {
    QLocalSocket sock;
    sock.connectToServer(name);
    if (!sock.waitForConnected(kWaitMs)) return false;
    sock.write(kShow);
    sock.waitForBytesWritten(kWaitMs);
    // the running one answers once it has shown its window; a busy one may take a moment
    if (!sock.waitForReadyRead(kWaitMs) || !sock.readLine(16).startsWith("ok"))
        std::fprintf(stderr, "Nookvale 已经在运行，但它没有回应\n");
    sock.disconnectFromServer();
    return true;
}

} // namespace

SingleInstance::SingleInstance(const QString& data_dir, QObject* parent) : QObject(parent) {
    // the data folder is per user; its hash keeps the name short enough for a socket path
    QByteArray key = QCryptographicHash::hash(data_dir.toUtf8(), QCryptographicHash::Sha256).toHex().left(16);
    m_name = QStringLiteral("%1-%2").arg(QString::fromUtf8(app::kIdentifier), QString::fromLatin1(key));
    QString dir = QStandardPaths::writableLocation(QStandardPaths::RuntimeLocation);
    if (dir.isEmpty()) dir = QDir::tempPath();
#ifndef Q_OS_WIN
    // a path, not a bare name: Qt would put a bare name in the shared temporary folder
    m_name = QDir(dir).filePath(m_name + ".sock");
#endif
    m_lock_path = QDir(dir).filePath(QStringLiteral("%1-%2.lock").arg(QString::fromUtf8(app::kIdentifier),
                                                                        QString::fromLatin1(key)));
}

bool SingleInstance::hand_over() {
    // two starts at the same moment take turns: the second sees the first one listening
    QLockFile lock(m_lock_path);
    bool locked = lock.tryLock(kWaitMs);
    if (ask_running(m_name)) return true;
    // nobody answers: whatever is left under the name is a crashed run's socket
    QLocalServer::removeServer(m_name);
    m_server = new QLocalServer(this);
    m_server->setSocketOptions(QLocalServer::UserAccessOption);
    if (!m_server->listen(m_name)) {
        std::fprintf(stderr, "单实例监听失败：%s\n", m_server->errorString().toUtf8().constData());
    } else {
        connect(m_server, &QLocalServer::newConnection, this, &SingleInstance::serve);
    }
    if (locked) lock.unlock();
    return false;
}

void SingleInstance::serve() {
    while (QLocalSocket* sock = m_server->nextPendingConnection()) {
        connect(sock, &QLocalSocket::disconnected, sock, &QObject::deleteLater);
        connect(sock, &QLocalSocket::readyRead, this, [this, sock] {
            if (!sock->canReadLine() && sock->bytesAvailable() < qint64(sizeof(kShow) - 1)) return;
            QByteArray line = sock->readLine(16);
            if (line.startsWith("show") && on_show) on_show();
            sock->write(kShown);
            sock->flush();
        });
    }
}

} // namespace nv::shell
