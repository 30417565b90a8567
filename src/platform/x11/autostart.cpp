/*
 * Writes and removes the XDG autostart desktop entry under a config folder. autostart_file names
 * the entry, exec_value builds its Exec line, autostart_enabled checks that the file exists, and
 * set_autostart creates or deletes it. An empty config_dir counts as no entry and is never written
 * to.
 */
#include "autostart.h"

#include <cerrno>
#include <filesystem>

#include "app_info.h"
#include "fs_util.h"
#include "log_file.h"
#include "platform.h"

namespace nv::platform {

namespace fs = std::filesystem;

std::string x11::autostart_file(const std::string& config_dir) { return config_dir + "/autostart/Nookvale.desktop"; }

// The path as one quoted argument (", `, $ and \ escaped inside the quotes), % doubled so it
// is no field code, then the general string escapes: desktop environments undo both.
std::string x11::exec_value(const std::string& program) {
    // Example: /opt/a$b becomes "/opt/a\$b" after this first pass. The second pass doubles that
    // backslash, so the file holds "/opt/a\\$b".
    std::string quoted = "\"";
    for (char c : program) {
        if (c == '"' || c == '`' || c == '$' || c == '\\') quoted += '\\';
        quoted += c;
    }
    quoted += '"';
    std::string out;
    for (char c : quoted) {
        switch (c) {
        case '%': out += "%%"; break;
        case '\\': out += "\\\\"; break;
        case '\n': out += "\\n"; break;
        case '\t': out += "\\t"; break;
        case '\r': out += "\\r"; break;
        default: out += c;
        }
    }
    return out;
}

bool autostart_enabled(const std::string& config_dir) {
    std::error_code ec;
    // The error_code overload keeps an unreadable folder from throwing; such a folder reads as not
    // enabled.
    return !config_dir.empty() && fs::exists(x11::autostart_file(config_dir), ec);
}

std::optional<std::string> set_autostart(bool on, const std::string& program, const std::string& config_dir) {
    const std::string file = x11::autostart_file(config_dir);
    if (!on) {
        std::error_code ec;
        // Turning off never reports failure: a missing file or a failed remove is ignored. An
        // empty config_dir skips the remove, so no path under the root is touched.
        if (!config_dir.empty()) fs::remove(file, ec);
        return std::nullopt;
    }
    if (program.empty()) return "拿不到自己的路径";
    if (config_dir.empty() || !make_dirs(config_dir + "/autostart")) return "打不开开机启动项（可能被组策略锁了）";
    const std::string entry = "[Desktop Entry]\nType=Application\nName=Nookvale\nComment=" +
                              std::string(app::kDesktopDescription) + "\nExec=" + x11::exec_value(program) +
                              "\nTerminal=false\nX-GNOME-Autostart-enabled=true\n";
    // A failed write puts errno into the returned message as a number.
    if (!write_file_atomic(file, entry)) {
        int err = errno;  // before anything else can overwrite it
        return "写注册表失败（" + std::to_string(err) + "）";
    }
    return std::nullopt;
}

} // namespace nv::platform
