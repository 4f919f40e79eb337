#include "desktop/gnome_shell.h"

#include <QString>

#include <gtest/gtest.h>

namespace pellorin {
namespace {

struct VersionCase {
  const char* version;
  IconicStart expected;
};

class IconicStartTest : public ::testing::TestWithParam<VersionCase> {};

// 44.2 is the first mutter that keeps a window iconic that asked for it at its map.
TEST_P(IconicStartTest, TheShellsVersionTellsHowItsWindowManagerMapsAnIconicStart) {
  EXPECT_EQ(iconicStartUnderGnomeShell(QString::fromUtf8(GetParam().version)), GetParam().expected)
      << GetParam().version;
}

INSTANTIATE_TEST_SUITE_P(
    Versions, IconicStartTest,
    ::testing::Values(VersionCase{"43.9", IconicStart::kMappedNormal},  // Debian 12
                      VersionCase{"42.9", IconicStart::kMappedNormal},  // Ubuntu 22.04
                      VersionCase{"3.38.4", IconicStart::kMappedNormal},
                      VersionCase{"44.1", IconicStart::kMappedNormal},  // one before the limit
                      VersionCase{"44.beta", IconicStart::kMappedNormal},
                      VersionCase{"44.2", IconicStart::kHonoured},  // at the limit
                      VersionCase{"44.10", IconicStart::kHonoured},
                      VersionCase{"45.alpha", IconicStart::kHonoured},
                      VersionCase{"45.rc", IconicStart::kHonoured},
                      VersionCase{"48.7", IconicStart::kHonoured},
                      VersionCase{"", IconicStart::kNotKnown},
                      VersionCase{"45", IconicStart::kNotKnown},
                      VersionCase{"45.0.1.2", IconicStart::kNotKnown},
                      VersionCase{"44.2x", IconicStart::kNotKnown},
                      VersionCase{"45.beta.1", IconicStart::kNotKnown},
                      VersionCase{"-45.0", IconicStart::kNotKnown},
                      VersionCase{"44.-2", IconicStart::kNotKnown},
                      VersionCase{"GNOME Shell 43.9", IconicStart::kNotKnown},
                      VersionCase{"43.9\n", IconicStart::kNotKnown}));

}  // namespace
}  // namespace pellorin
