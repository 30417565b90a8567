/*
 * Decides whether the desktop asks for less motion. It reads the GTK 3 and GTK 4 settings.ini and
 * kdeglobals under the config folder, then asks gsettings only on a GNOME-like desktop. Each check
 * reads its text with a small ini reader; a missing file or key, or a failed command, counts as no
 * wish.
 */
#include "motion.h"

#include <chrono>
#include <fstream>
#include <sstream>

#include "os/process.h"

namespace nv::motion {

namespace {

// Trims spaces and tabs at both ends and a carriage return at the end, so files with CRLF endings
// still compare equal.
std::string_view trim(std::string_view s) {
    while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
    while (!s.empty() && (s.back() == ' ' || s.back() == '\t' || s.back() == '\r')) s.remove_suffix(1);
    return s;
}

// The value of `key` in `[section]` of an ini text; empty when it is not there.
std::string_view ini_value(std::string_view text, std::string_view section, std::string_view key) {
    bool in = false;
    while (!text.empty()) {
        auto nl = text.find('\n');
        std::string_view line = trim(text.substr(0, nl));
        text = nl == std::string_view::npos ? std::string_view{} : text.substr(nl + 1);
        if (line.empty() || line.front() == '#' || line.front() == ';') continue;
        // Every header resets the flag, so a section repeated later in the file is searched again;
        // the first matching key wins.
        if (line.front() == '[') {
            in = line == "[" + std::string(section) + "]";
            continue;
        }
        if (!in) continue;
        auto eq = line.find('=');
        if (eq == std::string_view::npos) continue;
        // Keys compare exactly, case included, after the text around '=' is trimmed.
        if (trim(line.substr(0, eq)) == key) return trim(line.substr(eq + 1));
    }
    return {};
}

std::string slurp(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) return {};
    std::ostringstream out;
    out << in.rdbuf();
    // A missing or unreadable file gives empty text, which matches no key; the text is cut to 1
    // MiB.
    return out.str().substr(0, 1 << 20);
}

} // namespace

bool gtk_says_less(std::string_view ini) {
    auto v = ini_value(ini, "Settings", "gtk-enable-animations");
    return v == "false" || v == "0" || v == "FALSE";
}

bool kde_says_less(std::string_view ini) {
    auto v = ini_value(ini, "KDE", "AnimationDurationFactor");
    return v == "0" || v == "0.0";
}

// Only the first line counts, so the newline gsettings ends its answer with does not matter.
bool gnome_says_less(std::string_view answer) { return trim(answer.substr(0, answer.find('\n'))) == "false"; }

bool gnome_like(std::string_view desktops) {
    // a colon-separated list, e.g. "ubuntu:GNOME"
    while (!desktops.empty()) {
        auto colon = desktops.find(':');
        // Names compare exactly and case-sensitively, and an empty entry between two colons
        // matches nothing.
        std::string_view d = desktops.substr(0, colon);
        for (std::string_view g : {"GNOME", "Unity", "Budgie", "Pantheon", "GNOME-Classic", "GNOME-Flashback"})
            if (d == g) return true;
        desktops = colon == std::string_view::npos ? std::string_view{} : desktops.substr(colon + 1);
    }
    return false;
}

bool desktop_wants_less(const std::string& config_home, std::string_view current_desktop) {
    if (!config_home.empty()) {
        for (const char* f : {"/gtk-3.0/settings.ini", "/gtk-4.0/settings.ini"})
            if (gtk_says_less(slurp(config_home + f))) return true;
        if (kde_says_less(slurp(config_home + "/kdeglobals"))) return true;
    }
    if (!gnome_like(current_desktop)) return false;
    os::ProcessOptions opts;
    opts.time_limit = std::chrono::milliseconds(1500);
    auto r = os::run_process({"gsettings", "get", "org.gnome.desktop.interface", "enable-animations"}, opts);
    // A command that did not start or exited non-zero counts as no wish.
    return r.started && r.exit_code == 0 && gnome_says_less(r.out);
}

} // namespace nv::motion
