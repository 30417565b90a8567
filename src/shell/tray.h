#pragma once
#include <QIcon>
#include <QObject>

#include "context.h"

class QMenu;
class QSystemTrayIcon;
class QAction;

namespace nv::shell {

// The program's own icon, drawn: a little hall with a lit door.
QIcon app_icon();

// The notification-area icon and its eleven-entry menu.
class Tray : public QObject {
    Q_OBJECT
public:
    Tray(Context ctx, QObject* parent = nullptr);
    // Throws when the menu cannot be made; a missing tray host only goes to standard error.
    void create();
    // A balloon from the icon, plain texts; false when there is no icon to show it from.
    bool show_message(const QString& title, const QString& body);

protected:
    // The XEmbed icon reports a left click on press; the click counts on release.
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    Context m_ctx;
    QMenu* m_menu = nullptr;
    QAction* m_rest = nullptr;
    QSystemTrayIcon* m_icon = nullptr;
};

} // namespace nv::shell
