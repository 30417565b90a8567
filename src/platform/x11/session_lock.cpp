/*
 * Tracks whether the session is locked from two sources: the screen saver on the session bus and
 * logind's session LockedHint on the system bus. platform::SessionLock wraps this. Each source is
 * asked once at start without blocking, then kept current from its signals. set stores either flag
 * and calls on_change only when the flag actually flips. A saver service that leaves the bus
 * counts as unlocked, and one that registers is asked again.
 */
#include "session_lock.h"

#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusObjectPath>
#include <QDBusPendingCallWatcher>
#include <QDBusPendingReply>
#include <QDBusServiceWatcher>
#include <QDBusVariant>
#include <functional>

#include "platform.h"

namespace nv::platform::x11 {

namespace {

constexpr const char* kSaver = "org.freedesktop.ScreenSaver";
constexpr const char* kSaverPath = "/org/freedesktop/ScreenSaver";
constexpr const char* kLogin = "org.freedesktop.login1";
constexpr const char* kProps = "org.freedesktop.DBus.Properties";

// One call without blocking; done gets the first answer, or nothing when there is none.
void ask(QObject* owner, const QDBusConnection& bus, const QDBusMessage& msg, std::function<void(QVariant)> done) {
    // The watcher is owned by owner, so a pending answer goes away with owner and done is not
    // called after owner is gone. The call gives up after 2000 ms.
    auto* w = new QDBusPendingCallWatcher(bus.asyncCall(msg, 2000), owner);
    QObject::connect(w, &QDBusPendingCallWatcher::finished, owner, [w, done] {
        QDBusMessage reply = w->reply();
        w->deleteLater();
        // Errors, timeouts and empty replies call done with an invalid QVariant. toBool reads that
        // as false and value<QDBusObjectPath> as an empty path.
        if (reply.type() != QDBusMessage::ReplyMessage || reply.arguments().isEmpty()) return done({});
        QVariant v = reply.arguments().first();
        // Property Get answers wrap their value in a QDBusVariant. It is unwrapped so callers see
        // the plain value.
        if (v.userType() == qMetaTypeId<QDBusVariant>()) v = v.value<QDBusVariant>().variant();
        done(v);
    });
}

} // namespace

// The saver watcher, the ActiveChanged signal and the first question all need the session bus;
// logind is asked only when the system bus is up. Either bus missing leaves its flag false.
LockWatch::LockWatch(QObject* parent) : QObject(parent) {
    QDBusConnection session = QDBusConnection::sessionBus();
    if (session.isConnected()) {
        auto* saver = new QDBusServiceWatcher(kSaver, session,
                                              QDBusServiceWatcher::WatchForRegistration |
                                                  QDBusServiceWatcher::WatchForUnregistration,
                                              this);
        connect(saver, &QDBusServiceWatcher::serviceRegistered, this, [this] { ask_saver(); });
        connect(saver, &QDBusServiceWatcher::serviceUnregistered, this, [this] { set(m_saver, false); });
        // ActiveChanged brings each later change, and GetActive below covers the state before the
        // first signal.
        session.connect(kSaver, kSaverPath, kSaver, "ActiveChanged", this, SLOT(saver_changed(bool)));
        ask_saver();
    }
    if (QDBusConnection::systemBus().isConnected()) ask_logind();
}

void LockWatch::set(std::atomic<bool>& which, bool value) {
    // exchange compares and stores in one step, so setting the same value again never calls
    // on_change.
    if (which.exchange(value) != value && on_change) on_change();
}

void LockWatch::saver_changed(bool active) { set(m_saver, active); }

void LockWatch::ask_saver() {
    ask(this, QDBusConnection::sessionBus(), QDBusMessage::createMethodCall(kSaver, kSaverPath, kSaver, "GetActive"),
        [this](const QVariant& v) { set(m_saver, v.toBool()); });
}

// logind sends its changes on the session's own object path, so find that first.
void LockWatch::ask_logind() {
    QDBusMessage find = QDBusMessage::createMethodCall(kLogin, "/org/freedesktop/login1",
                                                       "org.freedesktop.login1.Manager", "GetSession");
    find.setArguments({QString("auto")});
    ask(this, QDBusConnection::systemBus(), find, [this](const QVariant& v) {
        // An empty path (no answer, or no logind session) leaves logind unwatched and m_logind
        // false.
        m_session = v.value<QDBusObjectPath>().path();
        if (m_session.isEmpty()) return;
        // Subscribed before the hint is asked, so a change between the two steps still arrives as
        // a signal.
        QDBusConnection::systemBus().connect(kLogin, m_session, kProps, "PropertiesChanged", this,
                                             SLOT(session_changed(QString, QVariantMap, QStringList)));
        ask_locked_hint();
    });
}

void LockWatch::ask_locked_hint() {
    QDBusMessage get = QDBusMessage::createMethodCall(kLogin, m_session, kProps, "Get");
    get.setArguments({QString("org.freedesktop.login1.Session"), QString("LockedHint")});
    ask(this, QDBusConnection::systemBus(), get, [this](const QVariant& hint) { set(m_logind, hint.toBool()); });
}

// Only the Session interface's LockedHint counts. When the property is invalidated rather than
// sent, its value is fetched again.
void LockWatch::session_changed(const QString& iface, const QVariantMap& changed, const QStringList& invalidated) {
    if (iface != "org.freedesktop.login1.Session") return;
    if (changed.contains("LockedHint")) set(m_logind, changed.value("LockedHint").toBool());
    else if (invalidated.contains("LockedHint")) ask_locked_hint();
}

} // namespace nv::platform::x11

namespace nv::platform {

// LockWatch is held as a member, so its Qt object lives exactly as long as the SessionLock and is
// made on the constructing thread.
struct SessionLock::Impl {
    x11::LockWatch watch;
};

SessionLock::SessionLock() : m_impl(std::make_unique<Impl>()) {}
SessionLock::~SessionLock() = default;
bool SessionLock::locked() const { return m_impl->watch.locked(); }
// The callback runs on LockWatch's thread, from set, each time either flag flips.
void SessionLock::on_change(std::function<void()> changed) { m_impl->watch.on_change = std::move(changed); }

} // namespace nv::platform
