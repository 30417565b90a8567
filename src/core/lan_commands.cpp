/*
 * Adapts the fetch to the page: the progress callback becomes lan-progress events carrying [got,
 * total], the show callback records whether a file manager showed the file, and the answer bundles
 * the path with saved_note's line.
 */
#include "lan_commands.h"

#include <filesystem>

#include "lan/download_dir.h"
#include "lan/lan.h"
#include "lan/transfers.h"

namespace nv::lan {

std::string saved_note(const std::string& saved_path, bool shown, const std::string& home) {
    if (shown) return "已在文件夹里显示。";
    // Only the folder is named, in the form folder_for_people gives it relative to home.
    std::string folder = std::filesystem::path(saved_path).parent_path().string();
    return "已存到「" + folder_for_people(folder, home) + "」。";
}

nlohmann::json fetch_for_page(Context& c, const std::string& link) {
    bool shown = false;
    std::string saved = fetch(
        link, c.desktop.downloads_folder(c.paths.home),
        [&c](std::uint64_t got, std::uint64_t total) {
            c.desktop.send_event("lan-progress", nlohmann::json::array({got, total}));
        },
        [&c, &shown](const std::string& path) { shown = c.desktop.show_saved_file(path); });
    return {{"path", saved}, {"shown", shown}, {"note", saved_note(saved, shown, c.paths.home)}};
}

nlohmann::json cancel_for_page() { return cancel_fetches(); }

} // namespace nv::lan
