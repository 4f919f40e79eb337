#include "runtime/settings_store.h"

#include <QFile>
#include <QFileInfo>
#include <QSettings>
#include <QTemporaryDir>

namespace pellorin {
namespace {

QString sectionKey(std::string_view key) {
  return QString::fromUtf8(kSettingsSection.data(), static_cast<qsizetype>(kSettingsSection.size())) +
         u'/' + QString::fromUtf8(key.data(), static_cast<qsizetype>(key.size()));
}

QString applicationName() {
  return QString::fromUtf8(kSettingsApplication.data(), static_cast<qsizetype>(kSettingsApplication.size()));
}

// Whether QSettings can parse the whole file at `path`. It parses a section only when it is
// first used, so a fault shows in its status only after every key has been listed; and it
// keeps the files it has parsed in a cache for the whole process, reporting a fault only
// to the store that parsed the file first. The store that loads the settings at start
// would then be told of the fault and the one that saves them later not, and the file
// would be replaced unseen. So the check parses a private copy, which no cache holds.
bool parsesWhole(const QString& path) {
  if (!QFileInfo(path).isFile()) return true;
  QTemporaryDir scratch;
  QString parsed = scratch.filePath(QStringLiteral("check.conf"));
  if (!scratch.isValid() || !QFile::copy(path, parsed)) parsed = path;  // the best left to do
  QSettings settings(parsed, QSettings::IniFormat);
  settings.allKeys();
  return settings.status() != QSettings::FormatError;
}

}  // namespace

QtSettingsStore::QtSettingsStore()
    : settings_(std::make_unique<QSettings>(QSettings::NativeFormat, QSettings::UserScope,
                                            applicationName(), applicationName())),
      unparsable_(!parsesWhole(settings_->fileName())) {}

QtSettingsStore::QtSettingsStore(const QString& iniPath)
    : settings_(std::make_unique<QSettings>(iniPath, QSettings::IniFormat)),
      unparsable_(!parsesWhole(settings_->fileName())) {}

QtSettingsStore::~QtSettingsStore() = default;

std::optional<std::string> QtSettingsStore::read(std::string_view key) {
  const QString name = sectionKey(key);
  if (!settings_->contains(name)) return std::nullopt;
  return settings_->value(name).toString().toStdString();
}

void QtSettingsStore::write(std::string_view key, const std::string& value) {
  pending_[sectionKey(key)] = QString::fromStdString(value);
}

void QtSettingsStore::commit() {
  if (unparsable_) {
    const QString path = settings_->fileName();
    if (QFileInfo(path).isFile()) {
      const QString aside = path + QStringLiteral(".bad");
      QFile::remove(aside);
      // Without the copy the old bytes would be lost: leave the file alone instead.
      if (!QFile::copy(path, aside)) return;
    }
    unparsable_ = false;
  }
  for (const auto& [key, value] : pending_) settings_->setValue(key, value);
  pending_.clear();
  settings_->sync();
}

QString QtSettingsStore::fileName() const { return settings_->fileName(); }

}  // namespace pellorin
