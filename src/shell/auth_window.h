#pragma once
#include <memory>

#include "desktop.h"

class QWebEngineProfile;

namespace nv::shell {

// The view-less page labelled "auth"; never given the bridge.
std::unique_ptr<AuthWindow> make_auth_window(QWebEngineProfile* profile);

} // namespace nv::shell
