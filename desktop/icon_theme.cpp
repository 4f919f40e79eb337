#include "desktop/icon_theme.h"

#include <QByteArray>
#include <QDir>
#include <QFile>
#include <QImage>
#include <QPixmap>
#include <QSaveFile>
#include <QStandardPaths>

namespace pellorin {
namespace {

bool installedIcon(const QString& name) {
  for (const QString& file : {QStringLiteral("icons/hicolor/48x48/apps/%1.png"),
                              QStringLiteral("icons/hicolor/scalable/apps/%1.svg")}) {
    if (!QStandardPaths::locate(QStandardPaths::GenericDataLocation, file.arg(name)).isEmpty()) return true;
  }
  return false;
}

bool writeIfChanged(const QImage& image, const QString& path) {
  if (QImage(path).convertToFormat(QImage::Format_ARGB32) == image) return true;
  QSaveFile file(path);
  return file.open(QIODevice::WriteOnly) && image.save(&file, "PNG") && file.commit();
}

// The hicolor layout, and the largest picture loose at the top, where KDE's loader also
// looks. Plasma takes the folder's parent's name for the application's, so the folder
// ends in "icons".
bool writeIconFolder(const QString& folder, const QString& name, const QIcon& icon) {
  if (folder.isEmpty() || icon.isNull()) return false;
  QImage largest;
  for (const int size : {16, 32, 48}) {
    const QString sizeFolder = folder + QStringLiteral("/hicolor/%1x%1/apps").arg(size);
    largest = icon.pixmap(size, size).toImage().convertToFormat(QImage::Format_ARGB32);
    if (largest.isNull() || !QDir().mkpath(sizeFolder) ||
        !writeIfChanged(largest, sizeFolder + QLatin1Char('/') + name + QStringLiteral(".png"))) {
      return false;
    }
  }
  // The theme's own index, for a desktop that has no hicolor theme of its own to read the
  // folders' sizes from.
  const QByteArray index = QByteArrayLiteral(
      "[Icon Theme]\nName=Hicolor\nComment=Fallback Icon Theme\nDirectories=16x16/apps,32x32/apps,48x48/apps\n"
      "\n[16x16/apps]\nSize=16\nContext=Applications\nType=Threshold\n"
      "\n[32x32/apps]\nSize=32\nContext=Applications\nType=Threshold\n"
      "\n[48x48/apps]\nSize=48\nContext=Applications\nType=Threshold\n");
  const QString indexPath = folder + QStringLiteral("/hicolor/index.theme");
  QFile written(indexPath);
  if (!written.open(QIODevice::ReadOnly) || written.readAll() != index) {
    written.close();
    QSaveFile file(indexPath);
    if (!file.open(QIODevice::WriteOnly) || file.write(index) != index.size() || !file.commit()) return false;
  }
  return writeIfChanged(largest, folder + QLatin1Char('/') + name + QStringLiteral(".png"));
}

}  // namespace

IconSource iconSource(const QString& name, const QIcon& icon, QString folder) {
  if (installedIcon(name)) return {};
  if (folder.isEmpty() && qEnvironmentVariableIsSet("XDG_RUNTIME_DIR")) {
    folder = qEnvironmentVariable("XDG_RUNTIME_DIR") + QStringLiteral("/pellorin/icons");
  }
  if (writeIconFolder(folder, name, icon)) return {QDir(folder).absolutePath(), {}};
  return {QString(), iconPixmaps(icon)};
}

}  // namespace pellorin
