#pragma once
#include <QObject>

namespace nv::shell {

// Turns SIGTERM and SIGINT into a normal quit of the event loop, so the web engine
// writes local storage out before the process ends.
void quit_on_signals(QObject* parent);

} // namespace nv::shell
