#include "startup_guard.h"

#include <QByteArray>
#include <QString>
#include <QtGlobal>
#include <cstdio>
#include <cstdlib>
#include <mutex>

namespace nv::shell {

namespace {

std::mutex g_mutex;
QtMessageHandler g_previous = nullptr;
// Qt names the cause (say, the display it could not reach) in a platform warning before
// its fatal message, which only says that no platform plugin could be started.
std::string g_platform_reason;

std::string first_line(const QString& text) {
    QByteArray bytes = text.toUtf8();
    int end = bytes.indexOf('\n');
    return (end < 0 ? bytes : bytes.left(end)).toStdString();
}

void on_message(QtMsgType type, const QMessageLogContext& where, const QString& text) {
    if (type == QtFatalMsg) {
        std::string why;
        {
            std::lock_guard lock(g_mutex);
            why = g_platform_reason.empty() ? first_line(text) : g_platform_reason;
        }
        std::_Exit(startup_failed(why));
    }
    // qt.qpa.plugin only reports that plugins failed; the platform's own category says why.
    QByteArray category(where.category ? where.category : "");
    if (type == QtWarningMsg && category.startsWith("qt.qpa.") && category != "qt.qpa.plugin") {
        std::lock_guard lock(g_mutex);
        if (g_platform_reason.empty()) g_platform_reason = first_line(text);
    }
    if (g_previous) g_previous(type, where, text);
}

} // namespace

void begin_startup_guard() { g_previous = qInstallMessageHandler(on_message); }

void end_startup_guard() { qInstallMessageHandler(g_previous); }

int startup_failed(const std::string& why) {
    std::fprintf(stderr, "Nookvale启动失败：%s\n", why.c_str());
    std::fflush(stderr);
    return 1;
}

} // namespace nv::shell
