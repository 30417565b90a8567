#pragma once
#include <string>
#include <string_view>

// Whether the desktop asks for less motion. The web engine on Linux does not read this from the
// desktop, so the shell reads it at start and turns on the pages' prefers-reduced-motion.
namespace nv::motion {

// GTK's settings.ini: gtk-enable-animations off in [Settings].
bool gtk_says_less(std::string_view settings_ini);
// KDE's kdeglobals: AnimationDurationFactor 0 in [KDE].
bool kde_says_less(std::string_view kdeglobals);
// The answer of `gsettings get org.gnome.desktop.interface enable-animations`.
bool gnome_says_less(std::string_view answer);

// XDG_CURRENT_DESKTOP names a desktop that keeps its settings in GNOME's schema.
bool gnome_like(std::string_view current_desktop);

// All three, from the files under `config_home` and, on a GNOME-like desktop, GNOME's setting
// (asked with a short time limit; no answer counts as no wish). Elsewhere gsettings is not run:
// it would leave a dconf folder in the runtime folder of a desktop that has none.
bool desktop_wants_less(const std::string& config_home, std::string_view current_desktop);

} // namespace nv::motion
