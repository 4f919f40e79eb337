// The window's control arrays as the logic sees them: the five target fields as texts
// and the five mode options as selected states.
#pragma once

#include <array>

#include <QLineEdit>
#include <QRadioButton>

#include "core/display.h"
#include "core/target.h"

namespace pellorin::ui {

class LineEditFields final : public TargetFields {
 public:
  explicit LineEditFields(const std::array<QLineEdit*, kFieldCount>& edits) : edits_(edits) {}
  std::string text(int index) const override {
    return edits_.at(static_cast<std::size_t>(index))->text().toStdString();
  }
  void setText(int index, const std::string& text) override {
    edits_.at(static_cast<std::size_t>(index))->setText(QString::fromStdString(text));
  }

 private:
  const std::array<QLineEdit*, kFieldCount>& edits_;
};

class RadioOptions final : public DisplayOptions {
 public:
  explicit RadioOptions(const std::array<QRadioButton*, kModeCount>& options) : options_(options) {}
  bool isSelected(int index) const override {
    return options_.at(static_cast<std::size_t>(index))->isChecked();
  }
  void select(int index) override { options_.at(static_cast<std::size_t>(index))->setChecked(true); }

 private:
  const std::array<QRadioButton*, kModeCount>& options_;
};

}  // namespace pellorin::ui
