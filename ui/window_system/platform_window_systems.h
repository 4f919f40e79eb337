// The implementations behind platformWindowSystem(); each answers null where its window
// system is not the one Qt runs on.
#pragma once

#include <memory>

#include "ui/window_system/window_system.h"

namespace pellorin::ui {

std::unique_ptr<WindowSystem> x11WindowSystem();
// Wayland and every other platform: what Qt does there is all there is to do.
std::unique_ptr<WindowSystem> qtWindowSystem();

}  // namespace pellorin::ui
