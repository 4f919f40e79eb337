// Where the figure goes besides the window's title.
//
// Desktops that show no window titles (a top bar, an icon-only task manager, a dock)
// can show the figure as a status item's label or as a badge on the program's icon. The
// window hands each new figure, and the moment it counts to, to one outlet; what carries
// them further is the program's business, and the window knows nothing of it. The
// outlet hears of a change only, so a figure in days reaches it once a day.
#pragma once

#include <optional>
#include <string>

#include "core/calendar.h"

namespace pellorin::ui {

struct FigureShown {
  std::string figure;                  // the text the minimized window's title carries
  std::optional<LocalSeconds> target;  // none while the fields do not make a moment
  bool operator==(const FigureShown&) const = default;
};

class FigureOutlet {
 public:
  virtual ~FigureOutlet() = default;
  // Called on the window's thread; it must return at once.
  virtual void showFigure(const FigureShown& shown) = 0;
};

}  // namespace pellorin::ui
