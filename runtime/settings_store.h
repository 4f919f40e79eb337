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
//
// Something at the store's own name that is no regular file (a FIFO, a folder, a device,
// or a link to one) is never opened: QSettings would read it at once and wait on a FIFO
// for ever. The store then reads as empty, so the program starts with the defaults, says
// so on stderr (once a process), and drops every save, leaving the thing as it is.
#pragma once

#include <map>
#include <memory>

#include <QLoggingCategory>
#include <QString>

#include "core/settings.h"

class QSettings;

namespace pellorin {

// "pellorin.store": each file read, a file kept aside as .bad, each save dropped or failed.
Q_DECLARE_LOGGING_CATEGORY(lcStore)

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
  QString path_;
  std::unique_ptr<QSettings> settings_;  // none when something else is at the store's name
  std::map<QString, QString> pending_;  // applied only at commit, so a dropped save writes nothing
  bool unparsable_ = false;
};

// The file QtSettingsStore() opens, named without opening it: opening a store reads and
// checks the whole file, which a start should do once, not twice.
QString userStorePath();

}  // namespace pellorin
