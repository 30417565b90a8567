#include "platform.h"

#include <QCoreApplication>
#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusReply>
#include <QMetaObject>
#include <QObject>
#include <QStringList>
#include <QVariantMap>
#include <mutex>
#include <set>

#include "app_info.h"

namespace nv::platform {

namespace {

constexpr char kService[] = "org.freedesktop.Notifications";
constexpr char kPath[] = "/org/freedesktop/Notifications";
constexpr char kInterface[] = "org.freedesktop.Notifications";

// The ids the service gave our notifications, and what a click on one does.
std::mutex g_mutex;
std::set<quint32> g_ours;
std::function<void()> g_clicked;

// The service's markup is a small part of HTML: the three characters that start it or an entity
// are written as entities, so a person's "<b>" shows as they typed it.
QString escaped(const QString& text) {
    QString out;
    out.reserve(text.size());
    for (QChar c : text) {
        if (c == u'&') out += QLatin1String("&amp;");
        else if (c == u'<') out += QLatin1String("&lt;");
        else if (c == u'>') out += QLatin1String("&gt;");
        else out += c;
    }
    return out;
}

// Whether the service reads markup in the body; a service that does not shows entities as they
// are, so plain text goes to it unchanged.
bool reads_markup(QDBusConnection& bus, int timeout_ms) {
    QDBusMessage ask = QDBusMessage::createMethodCall(kService, kPath, kInterface, "GetCapabilities");
    QDBusMessage reply = bus.call(ask, QDBus::Block, timeout_ms);
    if (reply.type() != QDBusMessage::ReplyMessage || reply.arguments().isEmpty()) return true;
    return reply.arguments().first().toStringList().contains(QStringLiteral("body-markup"));
}

class ClickWatch : public QObject {
    Q_OBJECT
public slots:
    void action_invoked(uint id, const QString& key) {
        std::function<void()> clicked;
        {
            std::lock_guard lock(g_mutex);
            if (!g_ours.count(id) || key != QLatin1String("default")) return;
            clicked = g_clicked;
        }
        if (clicked) clicked();
    }
    void closed(uint id, uint) {
        std::lock_guard lock(g_mutex);
        g_ours.erase(id);
    }
};

} // namespace

bool notify(const std::string& title, const std::string& body, int timeout_ms) {
    QDBusConnection bus = QDBusConnection::sessionBus();
    if (!bus.isConnected()) return false;
    // half the time for the question, the rest for the notification
    const int ask_ms = std::max(200, timeout_ms / 3);
    QString text = QString::fromStdString(body);
    if (reads_markup(bus, ask_ms)) text = escaped(text);
    QVariantMap hints;
    hints.insert(QStringLiteral("desktop-entry"), QString::fromUtf8(app::kIdentifier));
    hints.insert(QStringLiteral("category"), QStringLiteral("im.received"));
    hints.insert(QStringLiteral("urgency"), QVariant::fromValue(uchar(1)));
    QDBusMessage msg = QDBusMessage::createMethodCall(kService, kPath, kInterface, "Notify");
    msg << QString::fromUtf8(app::kName) << uint(0) << QString::fromUtf8(app::kIdentifier)
        << QString::fromStdString(title) << text << QStringList{QStringLiteral("default"), QStringLiteral("打开")}
        << hints << int(-1);
    QDBusMessage reply = bus.call(msg, QDBus::Block, std::max(200, timeout_ms - ask_ms));
    if (reply.type() != QDBusMessage::ReplyMessage) return false;
    if (!reply.arguments().isEmpty()) {
        std::lock_guard lock(g_mutex);
        // a long-running program forgets the oldest ids rather than keep every one
        if (g_ours.size() > 256) g_ours.erase(g_ours.begin());
        g_ours.insert(reply.arguments().first().toUInt());
    }
    return true;
}

void on_notice_clicked(std::function<void()> clicked) {
    {
        std::lock_guard lock(g_mutex);
        g_clicked = std::move(clicked);
    }
    static ClickWatch* watch = nullptr;
    if (watch) return;
    QDBusConnection bus = QDBusConnection::sessionBus();
    if (!bus.isConnected()) return;
    watch = new ClickWatch;
    watch->moveToThread(qApp->thread());
    bus.connect(QString(), kPath, kInterface, "ActionInvoked", watch, SLOT(action_invoked(uint, QString)));
    bus.connect(QString(), kPath, kInterface, "NotificationClosed", watch, SLOT(closed(uint, uint)));
}

} // namespace nv::platform

#include "notifications.moc"
