#pragma once

#include <optional>

#include <QDate>
#include <QDateTime>
#include <QString>
#include <QTime>

#include "core/calendar.h"
#include "desktop/desktop_figure.h"
#include "ui/figure_outlet.h"

namespace pellorin::app {

// The window's figure, on to the session bus for desktops that show no window titles.
class BusOutlet final : public pellorin::ui::FigureOutlet {
 public:
  explicit BusOutlet(pellorin::DesktopFigure& bus) : bus_(bus) {}
  void showFigure(const pellorin::ui::FigureShown& shown) override {
    // The target rarely changes while the figure changes each second; a local QDateTime
    // made afresh would look up the time zone each time.
    if (shown.target != shownTarget_) {
      shownTarget_ = shown.target;
      target_ = QDateTime();
      if (shown.target) {
        const pellorin::CivilTime t = pellorin::civilTimeFrom(*shown.target);
        target_ = QDateTime(QDate(static_cast<int>(t.year), t.month, t.day), QTime(t.hour, t.minute, t.second));
      }
    }
    bus_.setFigure(QString::fromStdString(shown.figure), target_);
  }

 private:
  pellorin::DesktopFigure& bus_;
  std::optional<pellorin::LocalSeconds> shownTarget_;
  QDateTime target_;
};

}  // namespace pellorin::app
