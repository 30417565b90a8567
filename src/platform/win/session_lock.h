#pragma once

namespace nv::platform::win {

// The input desktop is not the user's: the workstation is locked or a secure desktop (an
// elevation prompt) has the input.
bool input_desktop_locked();

} // namespace nv::platform::win
