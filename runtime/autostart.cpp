#include "runtime/autostart.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSaveFile>
#include <QStringList>

namespace pellorin {
namespace {

constexpr QFile::Permissions kPrivateFolder =
    QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner | QFile::ReadUser | QFile::WriteUser | QFile::ExeUser;

// QDir::mkpath leaves new folders to the umask; the autostart folder and any folder made
// on the way to it hold what runs at login, so they are the user's alone.
bool makePrivatePath(const QString& folder) {
  QStringList missing;
  QString path = QDir::cleanPath(QDir(folder).absolutePath());
  while (!QFileInfo::exists(path)) {
    missing.prepend(path);
    const QString parent = QFileInfo(path).path();
    if (parent == path) break;
    path = parent;
  }
  for (const QString& each : missing) {
    if (!QDir().mkdir(each, kPrivateFolder)) return false;
  }
  return QFileInfo(folder).isDir();
}

}  // namespace

QString AutostartEntry::path() const { return QDir(folder).filePath(appId + QStringLiteral(".desktop")); }

bool AutostartEntry::exists() const { return QFileInfo(path()).isFile(); }

bool AutostartEntry::write() const {
  if (!makePrivatePath(folder)) return false;
  QSaveFile file(path());
  if (!file.open(QIODevice::WriteOnly)) return false;
  const QString text = QStringLiteral(
                           "[Desktop Entry]\n"
                           "Type=Application\n"
                           "Name=%1\n"
                           "Exec=%2\n"
                           "Icon=%3\n"
                           "X-GNOME-Autostart-enabled=true\n")
                           .arg(name, exec, appId);
  file.write(text.toUtf8());
  return file.commit();
}

bool AutostartEntry::remove() const { return !QFileInfo::exists(path()) || QFile::remove(path()); }

QString defaultAutostartFolder() {
  QString config = qEnvironmentVariable("XDG_CONFIG_HOME");
  if (config.isEmpty() || QDir::isRelativePath(config)) config = QDir::homePath() + QStringLiteral("/.config");
  return config + QStringLiteral("/autostart");
}

}  // namespace pellorin
