// Stand-in desktop services on a private session bus for the end-to-end tests: the freedesktop
// notification service and the file manager's ShowItems. Each call is printed on standard output
// as one JSON line; "click <id>" on standard input sends ActionInvoked(id, "default").
//   fake_services [--no-markup] [--hang] [--no-notifications] [--no-file-manager]
// --no-markup: the capabilities leave out body-markup; --hang: Notify is never answered.
#include <QCoreApplication>
#include <QDBusArgument>
#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusVirtualObject>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QSocketNotifier>
#include <QStringList>
#include <cstdio>
#include <unistd.h>

namespace {

// One compact JSON object per line, flushed at once so a test reading the pipe sees each call as
// it happens.
void say(const QJsonObject& o) {
    std::printf("%s\n", QJsonDocument(o).toJson(QJsonDocument::Compact).constData());
    std::fflush(stdout);
}

// A hint as JSON; a byte (the urgency's D-Bus type) as "byte:<n>", so its type shows too.
QJsonValue plain(const QVariant& v) {
    // Nested D-Bus values are not unpacked, only marked.
    if (v.canConvert<QDBusArgument>()) return QStringLiteral("<dbus argument>");
    // An urgency byte of 2 prints as "byte:2", where a plain number would hide the D-Bus type.
    if (v.metaType().id() == QMetaType::UChar) return QStringLiteral("byte:%1").arg(int(v.value<uchar>()));
    return QJsonValue::fromVariant(v);
}

// Set from the command line in main; markup stays on unless --no-markup is given.
struct Options {
    bool markup = true;
    bool hang = false;
};

class Notifications : public QDBusVirtualObject {
public:
    explicit Notifications(Options o) : m_options(o) {}
    QString introspect(const QString&) const override { return {}; }
    // Dispatches on the member name alone; false leaves unknown members to the bus library.
    bool handleMessage(const QDBusMessage& m, const QDBusConnection& c) override {
        const QString member = m.member();
        if (member == "GetCapabilities") {
            QStringList caps{"body", "actions"};
            if (m_options.markup) caps << "body-markup";
            c.send(m.createReply(QVariant(caps)));
            return true;
        }
        if (member == "GetServerInformation") {
            c.send(m.createReply(QVariantList{"fake", "nookvale-tests", "1", "1.2"}));
            return true;
        }
        if (member == "Notify") {
            const auto a = m.arguments();
            QJsonObject o{{"method", "Notify"}};
            // The arguments are printed only when all eight of Notify's are there; otherwise the
            // line holds just the method and the id.
            if (a.size() == 8) {
                o["app"] = a[0].toString();
                o["replaces"] = int(a[1].toUInt());
                o["icon"] = a[2].toString();
                o["summary"] = a[3].toString();
                o["body"] = a[4].toString();
                o["actions"] = QJsonArray::fromStringList(a[5].toStringList());
                QJsonObject hints;
                // The hints arrive as a D-Bus a{sv} and are unpacked into a map before each value
                // is made printable.
                const QVariantMap map = qdbus_cast<QVariantMap>(a[6]);
                for (auto it = map.begin(); it != map.end(); ++it) hints[it.key()] = plain(it.value());
                o["hints"] = hints;
                o["timeout"] = a[7].toInt();
            }
            // Ids count from 1 for the life of the process; with --hang the id is still used and
            // printed, but no reply is sent, so the caller waits out its own time-out.
            o["id"] = int(++m_next);
            say(o);
            if (!m_options.hang) c.send(m.createReply(QVariant(uint(m_next))));
            return true;
        }
        // Closing is answered with an empty reply and not printed.
        if (member == "CloseNotification") {
            c.send(m.createReply());
            return true;
        }
        return false;
    }

private:
    Options m_options;
    uint m_next = 0;
};

class FileManager : public QDBusVirtualObject {
public:
    QString introspect(const QString&) const override { return {}; }
    bool handleMessage(const QDBusMessage& m, const QDBusConnection& c) override {
        // Both methods print their first argument as the list of URIs and answer empty; other
        // members are declined.
        if (m.member() != "ShowItems" && m.member() != "ShowFolders") return false;
        QJsonObject o{{"method", m.member()}};
        if (!m.arguments().isEmpty()) o["uris"] = QJsonArray::fromStringList(m.arguments().first().toStringList());
        say(o);
        c.send(m.createReply());
        return true;
    }
};

} // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    const QStringList args = app.arguments();
    Options options;
    options.markup = !args.contains("--no-markup");
    options.hang = args.contains("--hang");
    auto bus = QDBusConnection::sessionBus();
    if (!bus.isConnected()) return 1;
    Notifications notifications(options);
    FileManager files;
    // Each service is put on the bus unless its flag says not to; exit 1 when a name is already
    // owned.
    if (!args.contains("--no-notifications")) {
        bus.registerVirtualObject("/org/freedesktop/Notifications", &notifications);
        if (!bus.registerService("org.freedesktop.Notifications")) return 1;
    }
    if (!args.contains("--no-file-manager")) {
        bus.registerVirtualObject("/org/freedesktop/FileManager1", &files);
        if (!bus.registerService("org.freedesktop.FileManager1")) return 1;
    }
    // Each wake-up reads at most 127 bytes into a zeroed buffer, so the text is always terminated;
    // at end of input or on error the notifier is switched off so it stops firing.
    QSocketNotifier input(STDIN_FILENO, QSocketNotifier::Read);
    QObject::connect(&input, &QSocketNotifier::activated, [&] {
        char line[128] = {};
        ssize_t n = ::read(STDIN_FILENO, line, sizeof line - 1);
        if (n <= 0) {
            input.setEnabled(false);
            return;
        }
        uint id = 0;
        // Only a read that begins with "click <n>" sends the signal, and when several lines arrive
        // in one read only the first is looked at.
        if (std::sscanf(line, "click %u", &id) == 1) {
            QDBusMessage sig = QDBusMessage::createSignal("/org/freedesktop/Notifications",
                                                          "org.freedesktop.Notifications", "ActionInvoked");
            sig << id << QStringLiteral("default");
            bus.send(sig);
            say(QJsonObject{{"sent", "ActionInvoked"}, {"id", int(id)}});
        }
    });
    // Printed after the names are registered, so a test can start calling once it sees this line.
    say(QJsonObject{{"ready", true}});
    return app.exec();
}
