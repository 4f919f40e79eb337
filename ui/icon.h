#pragma once

#include <QIcon>

namespace pellorin::ui {

// The stopwatch, in every size rendered from its one picture.
QIcon pellorinIcon();

}  // namespace pellorin::ui
