// A stand-in screen saver on the session bus that says the session is locked.
#include <QCoreApplication>
#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusVirtualObject>
// Every GetActive call gets true, whatever path or interface it names; other members return false
// and are left to the bus library.
class Saver : public QDBusVirtualObject {
public:
    QString introspect(const QString&) const override { return {}; }
    bool handleMessage(const QDBusMessage& m, const QDBusConnection& c) override {
        if (m.member() != "GetActive") return false;
        c.send(m.createReply(QVariant(true)));
        return true;
    }
};
int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    auto bus = QDBusConnection::sessionBus();
    Saver s;
    bus.registerVirtualObject("/org/freedesktop/ScreenSaver", &s);
    // Exit 1 when the name is already owned on the bus.
    if (!bus.registerService("org.freedesktop.ScreenSaver")) return 1;
    return app.exec();
}
