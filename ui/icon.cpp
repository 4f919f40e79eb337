#include "ui/icon.h"

#include <QImage>
#include <QPixmap>

#include "ui/icon_pixels.h"

namespace pellorin::ui {

QIcon pellorinIcon() {
  QIcon icon;
  for (const IconPixels& size : kIconPixels) {
    const QImage image(reinterpret_cast<const uchar*>(size.pixels), size.size, size.size,
                       QImage::Format_ARGB32_Premultiplied);
    icon.addPixmap(QPixmap::fromImage(image));
  }
  return icon;
}

}  // namespace pellorin::ui
