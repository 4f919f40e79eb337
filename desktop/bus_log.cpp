#include "desktop/bus_log.h"

namespace pellorin {

Q_LOGGING_CATEGORY(lcBus, "pellorin.bus", QtWarningMsg)

}  // namespace pellorin
