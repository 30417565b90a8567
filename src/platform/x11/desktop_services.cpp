/*
 * Hands links and local paths to the desktop's default handler through Qt, and puts text on the
 * clipboard. Each returns nullopt on success or a message for the user.
 */
#include "platform.h"

#include <QClipboard>
#include <QDesktopServices>
#include <QGuiApplication>
#include <QUrl>

namespace nv::platform {

std::optional<std::string> open_external(const std::string& target, bool is_url) {
    const QString t = QString::fromStdString(target);
    const QUrl url = is_url ? QUrl(t, QUrl::TolerantMode) : QUrl::fromLocalFile(t);
    const QString scheme = url.scheme().toLower();
    // Only web links get past this check; local paths, built with fromLocalFile, are never
    // checked.
    if (is_url && scheme != "http" && scheme != "https") return "只允许 http/https：" + target;
    if (QDesktopServices::openUrl(url)) return std::nullopt;
    return "打不开：" + target;
}

std::optional<std::string> set_clipboard(const std::string& text) {
    QClipboard* cb = QGuiApplication::clipboard();
    if (!cb) return "剪贴板不可用";
    cb->setText(QString::fromStdString(text));
    return std::nullopt;
}

} // namespace nv::platform
