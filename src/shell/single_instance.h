#pragma once
#include <QLocalServer>
#include <QLockFile>
#include <QObject>
#include <QString>
#include <functional>
#include <memory>

namespace nv::shell {

// One program per user and data folder. The first start listens on a local socket named after
// the data folder; a later start finds it, asks it to show its window and leaves.
class SingleInstance : public QObject {
public:
    explicit SingleInstance(const QString& data_dir, QObject* parent = nullptr);
    // True when a running program took the hand-over: this process should exit 0. Otherwise this
    // process is the one that runs and listens from now on (a failure to listen is only reported).
    bool hand_over();
    // Called on the window's thread whenever a later start asks.
    std::function<void()> on_show;

private:
    void serve();

    QString m_name;
    QString m_lock_path;
    QLocalServer* m_server = nullptr;
};

} // namespace nv::shell
