#include "ui/window_system/logging.h"

namespace pellorin::ui {

Q_LOGGING_CATEGORY(lcWindow, "pellorin.window", QtWarningMsg)

}  // namespace pellorin::ui
