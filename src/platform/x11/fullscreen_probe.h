#pragma once
#include "visibility.h"

typedef struct _XDisplay Display;

namespace nv::platform {

// Looks at the active X window for the watcher, over the watcher's own connection.
class FullscreenProbe {
public:
    explicit FullscreenProbe(unsigned long own_window);
    ~FullscreenProbe();
    FullscreenProbe(const FullscreenProbe&) = delete;
    FullscreenProbe& operator=(const FullscreenProbe&) = delete;

    visibility::Probe look();

private:
    Display* m_dpy = nullptr;
    unsigned long m_own;
};

} // namespace nv::platform
