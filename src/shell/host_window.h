#pragma once
#include <functional>
#include <string>
#include <vector>

#include <QPoint>
#include <QTimer>
#include <QWebEnginePage>
#include <QWidget>

#include "rect.h"

class QWebEngineView;
class QWebEngineProfile;
class QWebChannel;

namespace nv::shell {

// The main view's page: stays on the app origin. A web address goes to the user's browser only
// when the user asked for it (a click on a link, a window opened from a click); frames and
// script-made navigation or windows open nothing.
class AppPage : public QWebEnginePage {
    Q_OBJECT
public:
    AppPage(QWebEngineProfile* profile, QObject* parent);

protected:
    bool acceptNavigationRequest(const QUrl& url, NavigationType type, bool isMainFrame) override;
};

// The one window, labelled "bar": frameless, transparent, always on top, no taskbar entry.
class HostWindow : public QWidget {
    Q_OBJECT
public:
    HostWindow(QWebEngineProfile* profile, QWidget* parent = nullptr);

    void load_app(QWebChannel* channel);
    QString page_origin() const;
    QWebEnginePage* page() const;
    // Shows without taking focus and puts the window back on top.
    void show_on_top();
    void start_drag();
    // Only these rectangles (device px, relative to the window) take the pointer; kept and put
    // on again whenever the native window is replaced. False when the system cannot shape input.
    bool set_input_region(std::vector<Rect> rects);

    std::function<void(QPoint device_pos)> on_moved;
    // Files dropped on the page: local paths as the drag named them, the point in CSS pixels.
    std::function<void(std::vector<std::string> paths, double x, double y)> on_files_dropped;

protected:
    void moveEvent(QMoveEvent* e) override;
    bool event(QEvent* e) override;

private:
    void follow_pointer();
    bool apply_input_region();

    QWebEngineView* m_view;
    QTimer m_drag_timer;
    QPoint m_drag_offset;
    std::vector<Rect> m_input_region;  // empty: none given yet (the whole window takes input)
};

} // namespace nv::shell
