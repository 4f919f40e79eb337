// Window-free stand-ins for the option buttons and the settings store.
#pragma once

#include <map>
#include <string>
#include <utility>
#include <vector>

#include "core/display.h"
#include "core/settings.h"

namespace pellorin::testing {

class FakeOptions final : public DisplayOptions {
 public:
  bool isSelected(int index) const override { return selected_ == index; }
  void select(int index) override { selected_ = index; }
  void clear() { selected_ = -1; }

 private:
  int selected_ = 0;
};

class FakeStore final : public SettingsStore {
 public:
  std::map<std::string, std::string, std::less<>> values;
  std::vector<std::pair<std::string, std::string>> writes;
  int commits = 0;

  std::optional<std::string> read(std::string_view key) override {
    const auto it = values.find(key);
    if (it == values.end()) return std::nullopt;
    return it->second;
  }
  void write(std::string_view key, const std::string& value) override {
    values[std::string(key)] = value;
    writes.emplace_back(key, value);
  }
  void commit() override { ++commits; }
};

}  // namespace pellorin::testing
