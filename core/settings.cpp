#include "core/settings.h"

#include "core/conversions.h"

namespace pellorin {
namespace {

std::int16_t readNumber(SettingsStore& store, const SettingKey& key) {
  if (const auto text = store.read(key.key)) {
    if (const auto value = textToInt16(*text)) return *value;
  }
  return *textToInt16(key.defaultText);
}

}  // namespace

void LoadSettings(SettingsStore& store, DisplayOptions& options, TargetFields& fields) {
  std::int16_t mode = readNumber(store, kCountInKey);
  if (mode < 0 || mode >= kModeCount) mode = *textToInt16(kCountInKey.defaultText);
  options.select(mode);

  for (int i = 0; i < kFieldCount; ++i) {
    fields.setText(i, int16ToText(readNumber(store, kFieldKeys[static_cast<std::size_t>(i)])));
  }
}

void SaveSettings(SettingsStore& store, const DisplayOptions& options, TargetFields& fields) {
  clampFields(fields);
  store.write(kCountInKey.key, int16ToText(GetCountIn(options)));
  for (int i = 0; i < kFieldCount; ++i) {
    store.write(kFieldKeys[static_cast<std::size_t>(i)].key, fields.text(i));
  }
  store.commit();
}

}  // namespace pellorin
