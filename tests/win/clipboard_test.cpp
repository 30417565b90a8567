/*
 * Tests UTF-8 clipboard writes on Windows. Each write is read back both through clipboard_text and
 * through a direct CF_UNICODETEXT read, as another program would see it. set_clipboard_text
 * returns nullopt on success and an error message otherwise.
 */
#include <windows.h>

#include <gtest/gtest.h>

#include <string>
#include <thread>

#include "os/win/wide.h"
#include "platform.h"
#include "win/clipboard.h"

namespace {

namespace w = nv::platform::win;

// What another program reading the clipboard gets: GetClipboardData(CF_UNICODETEXT) directly.
std::wstring read_as_another_program() {
    // Marker strings instead of failures make a failed open or missing text visible in the
    // comparison.
    if (!OpenClipboard(nullptr)) return L"<not opened>";
    std::wstring out = L"<no text>";
    if (HANDLE h = GetClipboardData(CF_UNICODETEXT)) {
        if (auto* p = static_cast<const wchar_t*>(GlobalLock(h))) {
            out = p;
            GlobalUnlock(h);
        }
    }
    CloseClipboard();
    return out;
}

class Clipboard : public testing::TestWithParam<const char*> {};

TEST_P(Clipboard, RoundTripAsUnicodeText) {
    const std::string text = GetParam();
    ASSERT_EQ(w::set_clipboard_text(text), std::nullopt);
    EXPECT_EQ(read_as_another_program(), nv::os::win::widen(text));
    EXPECT_EQ(w::clipboard_text(), text);
}

INSTANTIATE_TEST_SUITE_P(Texts, Clipboard,
                         testing::Values("http://192.168.1.5:43210/abc#k=xyz", "链接 给你 🏠", "", "two\r\nlines\ttab"));

TEST(ClipboardReplace, TheLastTextWinsAndANulEndsIt) {
    ASSERT_EQ(nv::platform::set_clipboard("first"), std::nullopt);
    // Thirteen bytes with a NUL after "second": readers stop at the NUL and see only "second",
    // replacing "first".
    ASSERT_EQ(nv::platform::set_clipboard(std::string("second\0hidden", 13)), std::nullopt);
    EXPECT_EQ(read_as_another_program(), L"second");
    const std::string long_text(100000, 'x');
    ASSERT_EQ(w::set_clipboard_text(long_text), std::nullopt);
    EXPECT_EQ(w::clipboard_text(), long_text);
}

// Held by another owner for a while: the write waits its few tries, then says so.
TEST(ClipboardBusy, HeldByAnotherThreadIsReported) {
    HANDLE held = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    HANDLE release = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    // The other thread holds the clipboard open until released or five seconds pass, so the write
    // runs while it is held. Release comes before join, so the thread does not wait out its
    // timeout.
    std::thread other([&] {
        bool ok = OpenClipboard(nullptr);
        SetEvent(held);
        WaitForSingleObject(release, 5000);
        if (ok) CloseClipboard();
    });
    WaitForSingleObject(held, 5000);
    auto answer = w::set_clipboard_text("blocked");
    SetEvent(release);
    other.join();
    CloseHandle(held);
    CloseHandle(release);
    ASSERT_TRUE(answer);
    // rfind at position 0 checks that the message begins with the busy text.
    EXPECT_EQ(answer->rfind("剪贴板被别的程序占着", 0), 0u) << *answer;
    EXPECT_EQ(w::set_clipboard_text("free again"), std::nullopt);
}

} // namespace
