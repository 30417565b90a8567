#pragma once
#include <QObject>
#include <QString>
#include <QVariantMap>
#include <atomic>
#include <functional>

namespace nv::platform::x11 {

// The screen saver's lock or logind's LockedHint. Kept up to date from the buses' signals, so
// that the watcher's rounds ask nothing over D-Bus; neither service present means not locked.
// Lives on the GUI thread; locked() may be read from any thread. Behind platform::SessionLock.
class LockWatch : public QObject {
    Q_OBJECT
public:
    explicit LockWatch(QObject* parent = nullptr);
    bool locked() const { return m_saver || m_logind; }
    std::function<void()> on_change;

private slots:
    void saver_changed(bool active);
    void session_changed(const QString& iface, const QVariantMap& changed, const QStringList& invalidated);

private:
    void ask_saver();
    void ask_logind();
    void ask_locked_hint();
    void set(std::atomic<bool>& which, bool value);

    std::atomic<bool> m_saver{false};
    std::atomic<bool> m_logind{false};
    QString m_session;
};

} // namespace nv::platform::x11
