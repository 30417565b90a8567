// The yardstick for idle CPU: one page in a frameless 68 x 68 web view with the program's window
// flags and nothing else. usage: bench_bare_page page.html
#include <QApplication>
#include <QFile>
#include <QVBoxLayout>
#include <QWebEnginePage>
#include <QWebEngineView>

int main(int argc, char** argv) {
    QApplication app(argc, argv);
    QWidget w(nullptr, Qt::FramelessWindowHint | Qt::WindowStaysOnTopHint | Qt::Tool | Qt::NoDropShadowWindowHint);
    w.setWindowTitle("bare page");
    w.setAttribute(Qt::WA_TranslucentBackground);
    w.setAttribute(Qt::WA_ShowWithoutActivating);
    auto* view = new QWebEngineView(&w);
    view->page()->setBackgroundColor(Qt::transparent);
    auto* layout = new QVBoxLayout(&w);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(view);
    QFile page(argc > 1 ? argv[1] : "");
    if (!page.open(QIODevice::ReadOnly)) return 2;
    view->setHtml(QString::fromUtf8(page.readAll()));
    w.resize(68, 68);
    w.show();
    return app.exec();
}
