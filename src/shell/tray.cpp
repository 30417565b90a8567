#include "tray.h"

#include <QApplication>
#include <QMenu>
#include <QMouseEvent>
#include <QWidget>
#include <QPainter>
#include <QPixmap>
#include <QSystemTrayIcon>
#include <cstdio>
#include <stdexcept>

#include "tray_menu.h"

namespace nv::shell {

namespace {

// The hall on an opaque tile: an XEmbed tray without an ARGB visual shows transparent pixels
// as nothing at all (or as garbage), so every pixel of the icon is painted. The hall is the
// package icon rendered at this size at build time.
QPixmap house(int size) {
    QPixmap pm(size, size);
    pm.fill(QColor("#f3e3c3"));
    QPixmap hall(QStringLiteral(":/nv/hall-%1.png").arg(size));
    if (!hall.isNull()) {
        QPainter p(&pm);
        p.setRenderHint(QPainter::SmoothPixmapTransform);
        p.drawPixmap(QRect(0, 0, size, size), hall);
    }
    return pm;
}

} // namespace

QIcon app_icon() {
    QIcon icon;
    for (int size : {16, 22, 24, 32, 48, 64, 128}) icon.addPixmap(house(size));
    return icon;
}

Tray::Tray(Context ctx, QObject* parent) : QObject(parent), m_ctx(ctx) {}

void Tray::create() {
    m_menu = new QMenu();
    for (const auto& item : tray::menu()) {
        if (item.id.empty()) {
            m_menu->addSeparator();
            continue;
        }
        QAction* a = m_menu->addAction(QString::fromUtf8(item.text.data(), qsizetype(item.text.size())));
        if (!a) throw std::runtime_error("菜单项建不出来");
        const std::string id(item.id);
        if (id == "rest") m_rest = a;
        connect(a, &QAction::triggered, this, [this, id] {
            if (auto text = tray::on_menu(m_ctx, id); text && m_rest)
                m_rest->setText(QString::fromUtf8(text->data(), qsizetype(text->size())));
        });
    }
    connect(m_menu, &QMenu::aboutToShow, this, [this] {
        if (!m_rest) return;
        auto text = tray::rest_text(m_ctx);
        m_rest->setText(QString::fromUtf8(text.data(), qsizetype(text.size())));
    });
    if (!QSystemTrayIcon::isSystemTrayAvailable()) {
        std::fprintf(stderr, "托盘创建失败（窗口仍可用）：%s\n", "找不到系统托盘");
        return;
    }
    m_icon = new QSystemTrayIcon(app_icon(), this);
    m_icon->setToolTip(QString::fromUtf8(tray::kTooltip.data(), qsizetype(tray::kTooltip.size())));
    m_icon->setContextMenu(m_menu);
    // Over D-Bus (StatusNotifierItem) the host calls Activate once the click is complete and Qt
    // reports it as Trigger. Qt's own XEmbed icon reports Trigger on the press: the filter below
    // takes those presses away and acts on the release instead.
    connect(m_icon, &QSystemTrayIcon::activated, this, [this](QSystemTrayIcon::ActivationReason r) {
        if (r == QSystemTrayIcon::Trigger) tray::on_left_click(m_ctx);
    });
    qApp->installEventFilter(this);
    m_icon->show();
}

bool Tray::show_message(const QString& title, const QString& body) {
    if (!m_icon || !m_icon->isVisible() || !QSystemTrayIcon::supportsMessages()) return false;
    // Qt's balloon shows both texts as plain text (a person's "<b>" as typed); over the
    // StatusNotifierItem protocol it would go to the notification service, which did not answer.
    m_icon->showMessage(title, body, app_icon(), 10000);
    return true;
}

bool Tray::eventFilter(QObject* watched, QEvent* event) {
    auto type = event->type();
    if (type != QEvent::MouseButtonPress && type != QEvent::MouseButtonRelease && type != QEvent::MouseButtonDblClick)
        return false;
    auto* icon = qobject_cast<QWidget*>(watched);
    if (!icon || !icon->isWindow() || qstrcmp(icon->metaObject()->className(), "QSystemTrayIconSys") != 0) return false;
    auto* mouse = static_cast<QMouseEvent*>(event);
    if (mouse->button() != Qt::LeftButton) return false;
    if (type == QEvent::MouseButtonRelease && icon->rect().contains(mouse->position().toPoint()))
        tray::on_left_click(m_ctx);
    return true;
}

} // namespace nv::shell
