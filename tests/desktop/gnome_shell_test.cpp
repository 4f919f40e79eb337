#include "desktop/gnome_shell.h"

#include <QString>

#include <gtest/gtest.h>

namespace pellorin {
namespace {

struct VersionCase {
  const char* version;
  bool from44Point2;
};

class GnomeShellVersionTest : public ::testing::TestWithParam<VersionCase> {};

// 44.2 is where the newer shells start; what is not a version counts as no GNOME Shell.
TEST_P(GnomeShellVersionTest, TheShellsVersionSaysWhetherItIsFrom44Point2) {
  EXPECT_EQ(isGnomeShellFrom44Point2(QString::fromUtf8(GetParam().version)), GetParam().from44Point2)
      << GetParam().version;
}

INSTANTIATE_TEST_SUITE_P(
    Versions, GnomeShellVersionTest,
    ::testing::Values(VersionCase{"43.9", false},  // Debian 12
                      VersionCase{"42.9", false},  // Ubuntu 22.04
                      VersionCase{"3.38.4", false},
                      VersionCase{"44.1", false},  // one before the line
                      VersionCase{"44.beta", false},
                      VersionCase{"44.2", true},  // at the line
                      VersionCase{"44.10", true},
                      VersionCase{"45.alpha", true},
                      VersionCase{"45.rc", true},
                      VersionCase{"48.7", true},  // Debian 13
                      VersionCase{"", false},
                      VersionCase{"45", false},
                      VersionCase{"45.0.1.2", false},
                      VersionCase{"44.2x", false},
                      VersionCase{"45.beta.1", false},
                      VersionCase{"-45.0", false},
                      VersionCase{"44.-2", false},
                      VersionCase{"GNOME Shell 48.7", false},
                      VersionCase{"48.7\n", false}));

}  // namespace
}  // namespace pellorin
