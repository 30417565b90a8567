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

// All three, from the files under `config_home` and GNOME's setting (asked with a short time
// limit; no answer counts as no wish).
bool desktop_wants_less(const std::string& config_home);

} // namespace nv::motion
