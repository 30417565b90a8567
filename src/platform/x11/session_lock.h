#pragma once

namespace nv::platform {

// The screen saver's lock or logind's LockedHint; neither answering means not locked.
bool session_locked();

} // namespace nv::platform
