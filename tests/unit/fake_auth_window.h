/*
 * Test doubles for a sign-in window. FakeAuthWindow records the URL and script of each open,
 * counts real closes, and answers title() from a scripted list. TokenDesktop extends FakeDesktop
 * to hand out that window, or none when has_auth is false, and records each requested sleep
 * instead of waiting, so tests run instantly and can check the total wait.
 */
#pragma once
#include <optional>
#include <string>
#include <vector>

#include "fake_desktop.h"

namespace nv::test {

// Plays back a list of titles, one per read; the last one repeats.
class FakeAuthWindow : public AuthWindow {
public:
    bool can_open = true;
    bool opened_now = false;
    // titles must keep at least one entry, since title() indexes by titles.size() - 1.
    std::vector<std::optional<std::string>> titles{std::nullopt};
    std::vector<std::string> urls;
    std::vector<std::string> scripts;
    int reads = 0;
    int closes = 0;

    bool open(const std::string& url, const std::string& script) override {
        // Opening over an open window closes it first, which counts as one close.
        if (opened_now) close();
        if (!can_open) return false;
        urls.push_back(url);
        scripts.push_back(script);
        opened_now = true;
        return true;
    }
    bool is_open() override { return opened_now; }
    std::optional<std::string> title() override {
        // Reads past the end stick on the last entry. With titles {a, b}, reads 0, 1, 2 return a,
        // b, b.
        auto i = std::min<std::size_t>(std::size_t(reads++), titles.size() - 1);
        return titles[i];
    }
    void close() override {
        // Only closing a window that is open counts, so repeated closes are not counted twice.
        if (opened_now) ++closes;
        opened_now = false;
    }
};

// A desktop whose sleeps are only counted, with the fake token window.
class TokenDesktop : public FakeDesktop {
public:
    FakeAuthWindow auth;
    bool has_auth = true;
    std::vector<unsigned> sleeps;

    void sleep_ms(unsigned ms) override { sleeps.push_back(ms); }
    AuthWindow* auth_window() override { return has_auth ? &auth : nullptr; }
    unsigned slept() const {
        // Adds up every recorded sleep, in milliseconds.
        unsigned total = 0;
        for (unsigned s : sleeps) total += s;
        return total;
    }
};

} // namespace nv::test
