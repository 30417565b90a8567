/*
 * Treats an input desktop that cannot be opened for reading as locked.
 */
#include "session_lock.h"

#include <windows.h>

namespace nv::platform::win {

bool input_desktop_locked() {
    HDESK desk = OpenInputDesktop(0, FALSE, DESKTOP_READOBJECTS);
    if (!desk) return true;
    CloseDesktop(desk);
    return false;
}

} // namespace nv::platform::win
