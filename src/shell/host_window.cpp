#include "host_window.h"

#include <QDesktopServices>
#include <QFile>
#include <QGuiApplication>
#include <QMoveEvent>
#include <QPointer>
#include <QVBoxLayout>
#include <QWebChannel>
#include <QWebEngineNewWindowRequest>
#include <QWebEngineProfile>
#include <QWebEngineScript>
#include <QWebEngineScriptCollection>
#include <QWebEngineSettings>
#include <QWebEngineView>
#include <QWindow>

#include "app_info.h"
#include "device_geometry.h"
#include "drop_filter.h"
#include "platform.h"

namespace nv::shell {

namespace {

bool is_web(const QUrl& url) { return url.scheme() == "http" || url.scheme() == "https"; }

QString bridge_script() {
    QFile channel(":/qtwebchannel/qwebchannel.js");
    QFile bridge(":/nv/page_bridge_injected.js");
    channel.open(QIODevice::ReadOnly);
    bridge.open(QIODevice::ReadOnly);
    // Wrapped so that QWebChannel stays private to the bridge.
    return "(function(){\n" + QString::fromUtf8(channel.readAll()) + "\n" + QString::fromUtf8(bridge.readAll()) +
           "\n})();";
}

} // namespace

AppPage::AppPage(QWebEngineProfile* profile, QObject* parent) : QWebEnginePage(profile, parent) {
    // Without a createWindow override every window.open arrives here; a request left unanswered
    // opens nothing.
    connect(this, &QWebEnginePage::newWindowRequested, this, [](QWebEngineNewWindowRequest& request) {
        if (request.isUserInitiated() && is_web(request.requestedUrl())) QDesktopServices::openUrl(request.requestedUrl());
    });
}

bool AppPage::acceptNavigationRequest(const QUrl& url, NavigationType type, bool isMainFrame) {
    // The window shows the main page only; its other files are parts of it, not pages.
    if (url.scheme() == "nookvale" && url.host() == "app") return !isMainFrame || url.path() == "/index.html";
    if (!isMainFrame && (url.scheme() == "about" || url.scheme() == "data")) return true;
    if (isMainFrame && type == NavigationTypeLinkClicked && is_web(url)) QDesktopServices::openUrl(url);
    return false;
}

HostWindow::HostWindow(QWebEngineProfile* profile, QWidget* parent)
    : QWidget(parent, Qt::FramelessWindowHint | Qt::WindowStaysOnTopHint | Qt::Tool | Qt::NoDropShadowWindowHint) {
    setWindowTitle(app::kName);
    setAttribute(Qt::WA_TranslucentBackground);
    setAttribute(Qt::WA_ShowWithoutActivating);
    resize(68, 68);

    m_view = new QWebEngineView(this);
    auto* page = new AppPage(profile, m_view);
    page->setBackgroundColor(Qt::transparent);
    page->settings()->setAttribute(QWebEngineSettings::PlaybackRequiresUserGesture, false);
    m_view->setPage(page);
    m_view->setContextMenuPolicy(Qt::NoContextMenu);
    auto* drops = new DropFilter(m_view);
    drops->on_drop = [this](std::vector<std::string> paths, double x, double y) {
        if (on_files_dropped) on_files_dropped(std::move(paths), x, y);
    };
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(m_view);

    platform::keep_off_taskbar([self = QPointer<QWidget>(this)]() -> platform::NativeWindow {
        return self ? platform::NativeWindow(self->effectiveWinId()) : 0;
    });

    m_drag_timer.setInterval(10);
    connect(&m_drag_timer, &QTimer::timeout, this, &HostWindow::follow_pointer);
}

void HostWindow::load_app(QWebChannel* channel) {
    QWebEngineScript script;
    script.setName("nookvale-bridge");
    script.setInjectionPoint(QWebEngineScript::DocumentCreation);
    script.setWorldId(QWebEngineScript::MainWorld);
    script.setRunsOnSubFrames(false);
    script.setSourceCode(bridge_script());
    page()->scripts().insert(script);
    page()->setWebChannel(channel);
    page()->load(QUrl(QString(app::kOrigin) + "/index.html"));
}

QWebEnginePage* HostWindow::page() const { return m_view->page(); }

QString HostWindow::page_origin() const {
    QUrl u = page()->url();
    return u.scheme() + "://" + u.host();
}

void HostWindow::show_on_top() {
    // Showing puts the window on its logical rectangle, which at a fractional scale can be a
    // device pixel off the one it was given.
    const bool was_shown = isVisible();
    show();
    if (!was_shown) device::restore_frame(this);
    // Some window managers drop "above" across hide/show; ask again every time.
    if (QWindow* w = windowHandle()) w->setFlag(Qt::WindowStaysOnTopHint, true);
    raise();
}

void HostWindow::start_drag() {
    QWindow* w = windowHandle();
    if (w && w->startSystemMove()) return;
    // No window manager to move us: follow the pointer until the button goes up.
    m_drag_offset = device::cursor() - device::frame(this).topLeft();
    m_drag_timer.start();
}

bool HostWindow::set_input_region(std::vector<Rect> rects) {
    m_input_region = std::move(rects);
    return apply_input_region();
}

bool HostWindow::apply_input_region() {
    if (m_input_region.empty()) return false;
    return platform::set_input_region(platform::NativeWindow(winId()), m_input_region);
}

void HostWindow::follow_pointer() {
    // The step between the last tick and the release counts too, or a quick drag stops short.
    const QRect now = device::frame(this);
    const QPoint target = device::cursor() - m_drag_offset;
    if (target != now.topLeft()) device::set_frame(this, QRect(target, now.size()));
    if (QGuiApplication::mouseButtons() == Qt::NoButton) m_drag_timer.stop();
}

bool HostWindow::event(QEvent* e) {
    // The web view swaps the native window for one that suits its surface; the new one starts
    // from the logical rectangle, so it gets the device one back.
    // Its input region is a property of the old one and goes with it.
    if (e->type() == QEvent::WinIdChange) {
        QMetaObject::invokeMethod(this, [this] {
            device::restore_frame(this);
            apply_input_region();
        }, Qt::QueuedConnection);
    }
    return QWidget::event(e);
}

void HostWindow::moveEvent(QMoveEvent* e) {
    QWidget::moveEvent(e);
    if (!on_moved) return;
    on_moved(device::frame(this).topLeft());
}

} // namespace nv::shell
