#include "single_instance.h"

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QElapsedTimer>
#include <QLocalSocket>
#include <QThread>
#include <filesystem>

#include "os/files.h"

namespace nv::shell {

namespace {

// How long a later start waits: for the socket (a program that has just taken the lock listens
// at once), for the note in the lock file, and for the answer (a program still starting answers
// once its event loop runs).
constexpr int kConnectMs = 5000;
constexpr int kNoteMs = 3000;
constexpr int kAnswerMs = 8000;
constexpr char kShow[] = "show\n";
constexpr char kShown[] = "ok\n";

std::string parent_of(const std::string& path) { return std::filesystem::path(path).parent_path().string(); }

// A socket folder a crashed run made outside the data folder (its path was too long) goes.
void remove_old_socket_folder(const instance::Holder& old, const std::string& folder,
                              const std::optional<std::string>& now) {
    const std::string dir = parent_of(old.socket);
    if (dir == folder || (now && parent_of(*now) == dir)) return;
    if (std::filesystem::path(dir).filename().string().rfind("nookvale-", 0) != 0) return;
    if (!instance::is_private(dir)) return;
    os::remove_all_quiet(dir);
}

} // namespace

SingleInstance::SingleInstance(std::optional<std::string> data_dir, std::optional<std::string> runtime_dir,
                               QObject* parent)
    : QObject(parent), m_data_dir(std::move(data_dir)), m_runtime_dir(std::move(runtime_dir)) {}

SingleInstance::Outcome SingleInstance::hand_over() {
    constexpr const char* kUnchecked = "，这次不检查是否已经在运行";
    if (!m_data_dir || m_data_dir->empty()) return {Outcome::Run, std::string("找不到数据文件夹") + kUnchecked};
    const std::string folder = instance::folder_of(*m_data_dir);
    if (auto why = instance::make_private(folder))
        return {Outcome::Run, "单实例文件夹不能用：" + *why + kUnchecked};
    const std::string lock_path = folder + "/lock";
    std::string why;
    switch (m_lock.take(lock_path, &why)) {
    case instance::Lock::Result::Failed:
        return {Outcome::Run, "单实例锁不能用：" + why + kUnchecked};
    case instance::Lock::Result::Held: {
        // the holder writes its note right after taking the lock
        QElapsedTimer waited;
        waited.start();
        std::optional<instance::Holder> holder;
        while (!(holder = instance::Lock::read(lock_path)) && waited.elapsed() < kNoteMs) QThread::msleep(50);
        if (!holder)
            return {Outcome::Stuck, "已经有一个 Nookvale 在用这个数据文件夹，但它没说在哪儿听；等一会儿再打开"};
        return ask(*holder);
    }
    case instance::Lock::Result::Taken: break;
    }

    const auto old = instance::Lock::read(lock_path);
    std::string place_why;
    const auto socket = instance::socket_path(folder, m_runtime_dir, &place_why);
    if (old) remove_old_socket_folder(*old, folder, socket);
    if (!socket) return {Outcome::Run, "单实例监听失败：" + place_why};
    const QString name = QString::fromStdString(*socket);
    // the folder is private: whatever is left under the name is a crashed run's socket
    QLocalServer::removeServer(name);
    m_server = new QLocalServer(this);
    m_server->setSocketOptions(QLocalServer::UserAccessOption);
    if (!m_server->listen(name))
        return {Outcome::Run, "单实例监听失败：" + m_server->errorString().toStdString()};
    connect(m_server, &QLocalServer::newConnection, this, &SingleInstance::serve);
    m_lock.write_note({long(QCoreApplication::applicationPid()), instance::host_name(), *socket});
    return {Outcome::Run, {}};
}

SingleInstance::Outcome SingleInstance::ask(const instance::Holder& holder) {
    const std::string host = instance::host_name();
    if (!holder.host.empty() && !host.empty() && holder.host != host)
        return {Outcome::Stuck, instance::stuck_text(holder, host, 0)};
    // only a socket in a folder of this user's is asked
    if (!instance::is_private(parent_of(holder.socket)))
        return {Outcome::Stuck, "已经有一个 Nookvale 在用这个数据文件夹，但它听的地方不安全：" + holder.socket};

    QElapsedTimer waited;
    waited.start();
    QLocalSocket sock;
    for (;;) {
        sock.connectToServer(QString::fromStdString(holder.socket));
        if (sock.waitForConnected(500)) break;
        sock.abort();
        if (waited.elapsed() >= kConnectMs) break;
        QThread::msleep(100);
    }
    if (sock.state() == QLocalSocket::ConnectedState) {
        sock.write(kShow);
        sock.waitForBytesWritten(1000);
        // the running one answers once it has shown its window; a starting one once its loop runs
        QDeadlineTimer answer(kAnswerMs);
        while (!sock.canReadLine() && !answer.hasExpired() && sock.state() == QLocalSocket::ConnectedState)
            sock.waitForReadyRead(int(std::max<qint64>(1, answer.remainingTime())));
        const bool shown = sock.canReadLine() && sock.readLine(16).startsWith("ok");
        sock.disconnectFromServer();
        if (shown) return {Outcome::HandedOver, {}};
    }
    return {Outcome::Stuck, instance::stuck_text(holder, host, int((waited.elapsed() + 500) / 1000))};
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
