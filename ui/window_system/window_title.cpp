#include "ui/window_system/window_title.h"

#include <dlfcn.h>

#include <QGuiApplication>
#include <QWidget>

namespace pellorin::ui {
namespace {

using XFlushFunction = int (*)(Display*);

// Qt's X11 platform loads libX11 to write WM_NAME; the program does not link it, so that
// it builds without Xlib's headers. Where the platform did not load it, Qt wrote nothing
// through it, and there is nothing to send.
XFlushFunction xlibFlush() {
  void* library = dlopen("libX11.so.6", RTLD_LAZY | RTLD_NOLOAD);
  if (library == nullptr) return nullptr;
  auto* found = reinterpret_cast<XFlushFunction>(dlsym(library, "XFlush"));
  dlclose(library);  // only drops the count taken above: the platform keeps it loaded
  return found;
}

}  // namespace

void setTitleNow(QWidget& window, const QString& title) {
  window.setWindowTitle(title);
  const auto* x11 = qGuiApp->nativeInterface<QNativeInterface::QX11Application>();
  if (x11 == nullptr || x11->display() == nullptr) return;
  static const XFlushFunction flush = xlibFlush();
  if (flush != nullptr) flush(x11->display());
}

}  // namespace pellorin::ui
