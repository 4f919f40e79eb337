// The per-user settings store over QSettings.
//
// Native format, organization and application "Quillmere": on Linux the file
// $XDG_CONFIG_HOME/Quillmere/Quillmere.conf, group [Settings]. The store is opened for
// one load or one save and closed after it. Writes are buffered and committed at once;
// QSettings replaces the file atomically (a temporary file renamed over it), so a save
// never leaves a half-written file.
//
// A file that cannot be parsed would be rewritten with only what QSettings understood of
// it, so before the first commit over such a file its old bytes are kept beside it as
// "<file>.bad" (one copy, the latest, replaced whole or not at all). A store that cannot
// be read reads as empty; one that cannot be written drops the save quietly, and so does
// one on a disk too full to take it for sure. A save waits for another's lock a few seconds
// at most, and clears a lock left by a killed save within one. Something at a lock's name
// that is no file (a FIFO, a folder, a link) drops the save at once and is left alone.
#pragma once

#include <functional>
#include <map>
#include <memory>

#include <QString>

#include "core/settings.h"

class QSettings;

namespace pellorin {

class QtSettingsStore final : public SettingsStore {
 public:
  QtSettingsStore();                           // the user's store
  explicit QtSettingsStore(const QString& iniPath);  // an explicit file, same layout
  ~QtSettingsStore() override;

  std::optional<std::string> read(std::string_view key) override;
  void write(std::string_view key, const std::string& value) override;
  void commit() override;

  QString fileName() const;

 private:
  std::unique_ptr<QSettings> settings_;
  std::map<QString, QString> pending_;  // applied only at commit, so a dropped save writes nothing
  bool unparsable_ = false;
};

namespace detail {
// For a test: called when a save has taken a left-over lock and is about to remove it, the
// one moment at which another copy's lock could take its place. Empty in the program.
inline std::function<void()> leftOverLockTaken;
}  // namespace detail

}  // namespace pellorin
