// Loaded into the real program (LD_PRELOAD) by drop.test.mjs: performs file drags on the web
// view from inside the process, as the window system would deliver them, when the test asks.
//
// The test writes <NV_DROP_PROBE_DIR>/request.json {"uris": [...], "x": n, "y": n}; the probe
// delivers drag-enter, drag-move and drop carrying text/uri-list to the widget the engine
// renders into (the view's focus proxy) and answers in result.json.
#include <QApplication>
#include <QDir>
#include <QDropEvent>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QMimeData>
#include <QSaveFile>
#include <QTimer>
#include <QUrl>
#include <QWebEnginePage>
#include <QWebEngineView>

namespace {

QWebEngineView* find_view() {
    for (QWidget* w : QApplication::topLevelWidgets())
        if (auto* v = w->findChild<QWebEngineView*>()) return v;
    return nullptr;
}

QJsonObject perform(const QJsonObject& req) {
    QJsonObject res;
    QWebEngineView* view = find_view();
    if (!view) return {{"error", "no web view"}};
    QWidget* target = view->focusProxy();
    if (!target) return {{"error", "no focus proxy"}};
    res["target"] = target->metaObject()->className();
    res["targetAcceptsDrops"] = target->acceptDrops();
    res["viewAcceptsDrops"] = view->acceptDrops();
    res["urlBefore"] = view->url().toString();

    QByteArray list;
    for (const auto& u : req["uris"].toArray()) list += u.toString().toUtf8() + "\r\n";
    QMimeData mime;
    mime.setData("text/uri-list", list);
    const QPointF at(req["x"].toDouble(), req["y"].toDouble());
    const auto actions = Qt::CopyAction | Qt::MoveAction | Qt::LinkAction;

    QDragEnterEvent enter(at.toPoint(), actions, &mime, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(target, &enter);
    res["enterAccepted"] = enter.isAccepted();
    QDragMoveEvent move(at.toPoint(), actions, &mime, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(target, &move);
    res["moveAccepted"] = move.isAccepted();
    QDropEvent drop(at, actions, &mime, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(target, &drop);
    res["dropAccepted"] = drop.isAccepted();
    res["dropAction"] = int(drop.dropAction());
    res["urlAfter"] = view->url().toString();
    return res;
}

void poll(const QString& dir) {
    QFile req(QDir(dir).filePath("request.json"));
    if (!req.open(QIODevice::ReadOnly)) return;
    const QJsonObject r = QJsonDocument::fromJson(req.readAll()).object();
    req.close();
    req.remove();
    QSaveFile out(QDir(dir).filePath("result.json"));
    out.open(QIODevice::WriteOnly);
    out.write(QJsonDocument(perform(r)).toJson());
    out.commit();
}

void start_probe() {
    const QString dir = qEnvironmentVariable("NV_DROP_PROBE_DIR");
    if (dir.isEmpty() || !qobject_cast<QApplication*>(QCoreApplication::instance())) return;
    // The engine's helper processes must not load the probe.
    qunsetenv("LD_PRELOAD");
    auto* timer = new QTimer(qApp);
    QObject::connect(timer, &QTimer::timeout, [dir] { poll(dir); });
    timer->start(100);
}

} // namespace

Q_COREAPP_STARTUP_FUNCTION(start_probe)
