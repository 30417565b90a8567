/*
 * Stops drags from reaching the web engine by filtering events on the view and on each child
 * widget it holds. Drags carrying local file URLs are accepted as copies, and their drops are
 * handed to on_drop with the point converted to CSS pixels. Any other drag is refused.
 */
#include "drop_filter.h"

#include <QChildEvent>
#include <QDropEvent>
#include <QMimeData>
#include <QUrl>
#include <QWebEnginePage>
#include <QWebEngineView>

namespace nv::shell {

DropFilter::DropFilter(QWebEngineView* view) : QObject(view), m_view(view) {
    watch(view);
    // Children present now are covered here; later ones are covered through ChildAdded in
    // eventFilter.
    for (QObject* child : view->children()) watch(child);
}

void DropFilter::watch(QObject* object) {
    // The engine renders into a child widget it may replace; drags go to whichever is there.
    if (object->isWidgetType()) object->installEventFilter(this);
}

std::vector<std::string> DropFilter::local_files(const QMimeData* mime) {
    std::vector<std::string> paths;
    if (!mime || !mime->hasUrls()) return paths;
    for (const QUrl& url : mime->urls()) {
        if (!url.isLocalFile()) continue;
        // file://otherhost/x names another machine's file; "//otherhost/x" here would be a local path.
        const QString host = url.host();
        if (!host.isEmpty() && host.compare(QLatin1String("localhost"), Qt::CaseInsensitive) != 0) continue;
        const QString path = url.path(QUrl::FullyDecoded);
        if (path.startsWith('/')) paths.push_back(path.toStdString());
    }
    return paths;
}

bool DropFilter::eventFilter(QObject* watched, QEvent* event) {
    switch (event->type()) {
    case QEvent::ChildAdded:
        if (watched == m_view) watch(static_cast<QChildEvent*>(event)->child());
        return false;
    case QEvent::DragEnter:
    case QEvent::DragMove: {
        auto* drag = static_cast<QDragMoveEvent*>(event);
        if (local_files(drag->mimeData()).empty()) {
            drag->ignore();
        } else {
            drag->setDropAction(Qt::CopyAction);
            drag->accept();
        }
        // Returning true means the engine never sees any drag, whether it was accepted or not.
        return true;
    }
    case QEvent::DragLeave:
        return true;
    case QEvent::Drop: {
        auto* drop = static_cast<QDropEvent*>(event);
        auto paths = local_files(drop->mimeData());
        if (paths.empty()) {
            drop->ignore();
            return true;
        }
        QPointF at = drop->position();
        // Events on a child widget carry that child's coordinates, so they are first mapped into
        // the view's.
        if (watched != m_view) at = static_cast<QWidget*>(watched)->mapTo(m_view, at);
        // At zoom 2, a drop at view x 200 reaches on_drop as CSS x 100.
        const double zoom = m_view->page() ? m_view->page()->zoomFactor() : 1.0;
        drop->setDropAction(Qt::CopyAction);
        drop->accept();
        if (on_drop) on_drop(std::move(paths), at.x() / zoom, at.y() / zoom);
        return true;
    }
    default:
        return false;
    }
}

} // namespace nv::shell
