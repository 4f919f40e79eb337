#include "desktop/gnome_shell.h"

#include <QList>

namespace pellorin {
namespace {

constexpr int kFixedMajor = 44;
constexpr int kFixedMinor = 2;
constexpr int kPreRelease = -1;  // "alpha", "beta", "rc": before any numbered release

}  // namespace

IconicStart iconicStartUnderGnomeShell(QStringView version) {
  // Only digits, lower-case letters and dots: the number reading would pass a sign or
  // white space.
  for (const QChar c : version) {
    if (!((c >= u'0' && c <= u'9') || (c >= u'a' && c <= u'z') || c == u'.')) return IconicStart::kNotKnown;
  }
  const QList<QStringView> parts = version.split(u'.');
  if (parts.size() < 2 || parts.size() > 3) return IconicStart::kNotKnown;
  bool numeric = false;
  const int major = parts[0].toInt(&numeric);
  if (!numeric || major < 0) return IconicStart::kNotKnown;
  int minor = parts[1].toInt(&numeric);
  if (!numeric) {
    const bool preRelease = parts[1] == u"alpha" || parts[1] == u"beta" || parts[1] == u"rc";
    if (!preRelease || parts.size() != 2) return IconicStart::kNotKnown;
    minor = kPreRelease;
  } else if (minor < 0) {
    return IconicStart::kNotKnown;
  }
  if (parts.size() == 3) {
    static_cast<void>(parts[2].toInt(&numeric));
    if (!numeric) return IconicStart::kNotKnown;
  }
  const bool fixed = major > kFixedMajor || (major == kFixedMajor && minor >= kFixedMinor);
  return fixed ? IconicStart::kHonoured : IconicStart::kMappedNormal;
}

}  // namespace pellorin
