#include <QApplication>
#include <QLibraryInfo>
#include <QLocale>
#include <QTranslator>
#include <QDir>
#include <QStandardPaths>
#include <QTimer>
#include <QWebChannel>
#include <QWebEngineProfile>
#include <QWebEngineSettings>
#include <algorithm>
#include <cstdio>
#include <cstring>
#include <vector>
#include <cstdlib>
#include <memory>

#include "app_info.h"
#include "auth_window.h"
#include "bridge.h"
#include "gui_thread.h"
#include "desk_state.h"
#include "file_drop.h"
#include "host_window.h"
#include "lan/lan.h"
#include "modes.h"
#include "motion.h"
#include "platform.h"
#include "qt_desktop.h"
#include "scheme_handler.h"
#include "single_instance.h"
#include "startup.h"
#include "startup_guard.h"
#include "quit_signals.h"
#include "tray.h"
#include "visibility.h"
#include "watcher.h"

using namespace nv;

namespace {

Paths resolve_paths() {
    Paths p;
    QString base = QStandardPaths::writableLocation(QStandardPaths::GenericDataLocation);
    if (!base.isEmpty()) p.data_dir = QDir(base).filePath(app::kIdentifier).toStdString();
    p.program_path = QCoreApplication::applicationFilePath().toStdString();
    p.program_dir = QCoreApplication::applicationDirPath().toStdString();
    p.home = QDir::homePath().toStdString();
    QString config = QStandardPaths::writableLocation(QStandardPaths::GenericConfigLocation);
    if (!config.isEmpty()) p.config_dir = config.toStdString();
    return p;
}

// A shader cache on disk keeps a thread waking every 30 s, for a page that compiles its few
// shaders in no time. The engine takes its switches from the environment when that is set (and
// then ignores the arguments), else from the arguments after --webEngineArgs.
std::vector<char*> engine_args(int argc, char** argv, bool less_motion) {
    static char kSwitch[] = "--disable-gpu-shader-disk-cache";
    static char kMotion[] = "--force-prefers-reduced-motion";
    static char kMarker[] = "--webEngineArgs";
    std::vector<char*> args(argv, argv + argc);
    if (qEnvironmentVariableIsSet("QTWEBENGINE_CHROMIUM_FLAGS")) {
        QByteArray flags = qgetenv("QTWEBENGINE_CHROMIUM_FLAGS");
        if (!flags.contains(kSwitch)) flags += QByteArray(" ") + kSwitch;
        if (less_motion && !flags.contains(kMotion)) flags += QByteArray(" ") + kMotion;
        qputenv("QTWEBENGINE_CHROMIUM_FLAGS", flags);
    } else {
        if (std::find_if(args.begin(), args.end(), [](const char* a) { return std::strcmp(a, kMarker) == 0; }) ==
            args.end())
            args.push_back(kMarker);
        args.push_back(kSwitch);
        if (less_motion) args.push_back(kMotion);
    }
    args.push_back(nullptr);
    return args;
}

// The desktop's wish for less motion, which the web engine does not read on Linux.
bool less_motion_wanted() {
    QByteArray config = qgetenv("XDG_CONFIG_HOME");
    if (config.isEmpty() && qEnvironmentVariableIsSet("HOME")) config = qgetenv("HOME") + "/.config";
    return motion::desktop_wants_less(config.toStdString(), qgetenv("XDG_CURRENT_DESKTOP").toStdString());
}

} // namespace

int main(int argc, char** argv) {
    shell::begin_startup_guard();
    shell::SchemeHandler::register_scheme();
    std::vector<char*> args = engine_args(argc, argv, less_motion_wanted());
    int args_count = int(args.size()) - 1;
    QApplication app(args_count, args.data());
    QApplication::setApplicationName(app::kName);
    QApplication::setApplicationVersion(app::kVersion);
    QApplication::setQuitOnLastWindowClosed(false);
    // Qt's own dialogs (the file picker) speak the pages' language, not English, whatever the
    // desktop's locale; without the translations package they stay in English and work
    QTranslator qt_words;
    if (qt_words.load(QLocale(QLocale::Chinese, QLocale::China), "qtbase", "_",
                      QLibraryInfo::path(QLibraryInfo::TranslationsPath)))
        QCoreApplication::installTranslator(&qt_words);

    try {
        auto state = std::make_unique<DeskState>();
        Paths paths = resolve_paths();

        // a second start (the menu entry after autostart, a double click) shows the running one
        const QByteArray runtime = qgetenv("XDG_RUNTIME_DIR");
        shell::SingleInstance single(paths.data_dir, runtime.isEmpty() ? std::nullopt
                                                                       : std::optional<std::string>(runtime.toStdString()));
        const auto started = single.hand_over();
        if (started.kind == shell::SingleInstance::Outcome::HandedOver) {
            shell::end_startup_guard();
            return 0;
        }
        if (started.kind == shell::SingleInstance::Outcome::Stuck) {
            // started from a menu, nobody reads standard error: the desktop is told too
            platform::notify("Nookvale 没有打开", started.why, 2000);
            shell::end_startup_guard();
            return shell::startup_failed(started.why);
        }
        if (!started.why.empty()) std::fprintf(stderr, "%s\n", started.why.c_str());

        // A named profile keeps the pages' local storage across runs.
        auto* profile = new QWebEngineProfile("nookvale", &app);
        if (paths.data_dir) {
            profile->setPersistentStoragePath(QString::fromStdString(*paths.data_dir + "/WebView"));
        }
        // The pages come from inside the program: a disk cache would only add a thread's work.
        profile->setHttpCacheType(QWebEngineProfile::MemoryHttpCache);
        profile->installUrlSchemeHandler(shell::kScheme, new shell::SchemeHandler(profile));
        profile->settings()->setAttribute(QWebEngineSettings::PlaybackRequiresUserGesture, false);

        auto* window = new shell::HostWindow(profile);
        window->setObjectName(app::kWindowLabel);
        shell::QtDesktop desktop(window);
        desktop.set_autostart_place(QDir::toNativeSeparators(QCoreApplication::applicationFilePath()).toStdString(),
                                    paths.config_dir);
        Context ctx{desktop, *state, paths};

        auto* bridge = new shell::Bridge(ctx, window, &app);
        desktop.set_bridge(bridge);
        auto auth = shell::make_auth_window(profile);
        desktop.set_auth_window(auth.get());
        auto* channel = new QWebChannel(window);
        channel->registerObject("host", bridge);

        startup::place_window(ctx);
        // a drag's last position is written once the moves have settled (saves are throttled)
        auto* save_moved = new QTimer(&app);
        save_moved->setSingleShot(true);
        save_moved->setInterval(600);
        QObject::connect(save_moved, &QTimer::timeout, [ctx]() mutable { modes::flush_moved(ctx); });
        window->on_moved = [ctx, save_moved](QPoint p) mutable {
            if (modes::on_moved(ctx, Point{p.x(), p.y()})) save_moved->start();
        };
        single.on_show = [ctx]() mutable { visibility::second_start(ctx); };
        window->on_files_dropped = [&desktop, bridge](std::vector<std::string> paths, double x, double y) {
            bridge->run_background(
                [&desktop, paths = std::move(paths), x, y] { drop::deliver(desktop, paths, x, y); });
        };
        window->load_app(channel);
        lan::ensure_listener(*state);
        app.setWindowIcon(shell::app_icon());
        shell::Tray tray(ctx);
        tray.create();
        desktop.set_tray(&tray);
        // a click on one of our notifications brings the window back and tells the pages
        platform::on_notice_clicked([ctx]() mutable {
            visibility::bring_back(ctx);
            ctx.desktop.send_event("notice-clicked", nullptr);
        });
        shell::Watcher watcher(ctx, platform::NativeWindow(window->winId()));
        watcher.start();

        shell::quit_on_signals(&app);
        shell::end_startup_guard();
        int rc = app.exec();
        modes::flush_moved(ctx);
        shell::gui::set_closing();
        watcher.stop();
        // a fetch still running would otherwise hold its worker until its peer gives up
        lan::stop_transfers();
        // Workers may still hold the desktop or the auth page; do not tear them down under them.
        bool idle = bridge->drain(10000);
        if (!idle) {
            std::fflush(nullptr);
            std::_Exit(rc);
        }
        delete window;  // its page must go before the profile does
        return rc;
    } catch (const std::exception& e) {
        return shell::startup_failed(e.what());
    }
}
