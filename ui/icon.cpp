#include "ui/icon.h"

// The icons live in this static library; naming their resource keeps the linker from
// dropping it.
static void initIconResource() { Q_INIT_RESOURCE(icons); }

namespace pellorin::ui {

QIcon pellorinIcon() {
  initIconResource();
  QIcon icon;
  for (const int size : {16, 32, 48, 256}) {
    icon.addFile(QStringLiteral(":/icons/pellorin-%1.png").arg(size), QSize(size, size));
  }
  return icon;
}

}  // namespace pellorin::ui
