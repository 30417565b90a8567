/*
 * Checks the parsers that decide whether the desktop asks for less motion: the GTK settings text,
 * the KDE globals text, the desktop name list that decides whether GNOME is asked, and GNOME's
 * answer. The parameterized cases show that a key counts only inside its own section, not when
 * commented out, with blanks and CRLF line ends tolerated.
 */
#include <gtest/gtest.h>

#include "motion.h"

namespace {

struct MotionCase {
    const char* name;
    const char* text;
    bool gtk, kde;
};

class DesktopMotion : public testing::TestWithParam<MotionCase> {};

TEST_P(DesktopMotion, ReadsTheSettingInItsSection) {
    // The same text goes to both parsers, so each case also shows that one parser ignores the
    // other's section.
    EXPECT_EQ(nv::motion::gtk_says_less(GetParam().text), GetParam().gtk);
    EXPECT_EQ(nv::motion::kde_says_less(GetParam().text), GetParam().kde);
}

INSTANTIATE_TEST_SUITE_P(
    Files, DesktopMotion,
    testing::Values(MotionCase{"gtk_off", "[Settings]\ngtk-enable-animations=false\n", true, false},
                    MotionCase{"gtk_zero_spaced", "[Settings]\r\n gtk-enable-animations = 0 \r\n", true, false},
                    MotionCase{"gtk_on", "[Settings]\ngtk-enable-animations=true\n", false, false},
                    MotionCase{"gtk_other_section", "[Other]\ngtk-enable-animations=false\n", false, false},
                    MotionCase{"gtk_commented", "[Settings]\n#gtk-enable-animations=false\n", false, false},
                    MotionCase{"kde_off", "[General]\nx=1\n[KDE]\nAnimationDurationFactor=0\n", false, true},
                    MotionCase{"kde_slow", "[KDE]\nAnimationDurationFactor=0.5\n", false, false},
                    MotionCase{"empty", "", false, false}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(DesktopMotion, GnomeIsAskedOnlyOnItsDesktops) {
    // Names are matched as whole colon-separated items, so "ubuntu:GNOME" counts but "GNOMEISH"
    // and ":" do not.
    for (const char* d : {"GNOME", "ubuntu:GNOME", "Budgie:GNOME", "Unity", "Pantheon"})
        EXPECT_TRUE(nv::motion::gnome_like(d)) << d;
    for (const char* d : {"", "KDE", "XFCE", "LXQt", "X-Cinnamon", "GNOMEISH", ":"})
        EXPECT_FALSE(nv::motion::gnome_like(d)) << d;
}

TEST(DesktopMotion, GnomeAnswer) {
    // Only an answer of false, line end included, asks for less motion; empty text does not.
    EXPECT_TRUE(nv::motion::gnome_says_less("false\n"));
    EXPECT_FALSE(nv::motion::gnome_says_less("true\n"));
    EXPECT_FALSE(nv::motion::gnome_says_less(""));
}

} // namespace
