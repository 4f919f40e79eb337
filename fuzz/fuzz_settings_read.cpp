// Arbitrary bytes as the settings file. Loading must take a default for whatever it cannot
// read, so the mode is one of 0..4 and every field a plain 16-bit number; a save over the
// file keeps an unparsable file aside byte for byte; and what the save wrote loads back
// as the same mode and the same clamped fields.
#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <array>
#include <cstdint>
#include <string>

#include "core/conversions.h"
#include "core/settings.h"
#include "fuzz/fuzz_support.h"
#include "runtime/settings_store.h"

namespace {

using namespace pellorin;

class Options final : public DisplayOptions {
 public:
  bool isSelected(int index) const override { return index == selected_; }
  void select(int index) override {
    FUZZ_CHECK(index >= 0 && index < kModeCount);  // a stored mode out of range takes the default
    selected_ = index;
  }

 private:
  int selected_ = 0;
};

struct Loaded {
  DisplayMode mode;
  std::array<std::string, kFieldCount> fields;
  friend bool operator==(const Loaded&, const Loaded&) = default;
};

Loaded load(const QString& path) {
  QtSettingsStore store(path);
  Options options;
  PlainTargetFields fields({"Text1", "Text2", "Text3", "Text4", "Text5"});
  LoadSettings(store, options, fields);
  Loaded loaded{GetCountIn(options), {}};
  for (int i = 0; i < kFieldCount; ++i) loaded.fields[static_cast<std::size_t>(i)] = fields.text(i);
  return loaded;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static QTemporaryDir dir;
  static std::uint64_t run = 0;
  // A new file name for every input: QSettings keeps the files it has read for the whole
  // process, and a rewrite of the same size within a second would look unchanged to it.
  const QString path = dir.filePath(QStringLiteral("Quillmere-%1.conf").arg(++run));
  const QByteArray bytes(reinterpret_cast<const char*>(data), static_cast<qsizetype>(size));
  {
    QFile file(path);
    FUZZ_CHECK(file.open(QIODevice::WriteOnly));
    FUZZ_CHECK(file.write(bytes) == bytes.size());
  }

  const Loaded loaded = load(path);
  FUZZ_CHECK(loaded.mode >= 0 && loaded.mode < kModeCount);
  for (const std::string& field : loaded.fields) {
    FUZZ_CHECK(pellorin::fuzz::isPlainDecimal(field));
    FUZZ_CHECK(textToInt16(field).has_value());
  }

  Options options;
  options.select(loaded.mode);
  PlainTargetFields fields(loaded.fields);
  {
    QtSettingsStore store(path);
    SaveSettings(store, options, fields);
  }
  if (QFile aside(path + QStringLiteral(".bad")); aside.exists()) {
    FUZZ_CHECK(aside.open(QIODevice::ReadOnly));
    FUZZ_CHECK(aside.readAll() == bytes);
  }

  Loaded expected{loaded.mode, {}};
  for (int i = 0; i < kFieldCount; ++i) expected.fields[static_cast<std::size_t>(i)] = fields.text(i);
  FUZZ_CHECK(load(path) == expected);

  for (const QString& name : {path, path + QStringLiteral(".bad"), path + QStringLiteral(".lock")}) {
    QFile::remove(name);
  }
  return 0;
}
