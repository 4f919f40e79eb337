// A window system for the window's tests, on Qt's offscreen platform.
//
// It starts the window as Qt on X11 does for the iconic start: shown first, then
// minimized. The window manager's reports that follow are replayed by the tests through
// the window's QWindow, which the offscreen platform hands back as spontaneous reports.
// The offscreen platform answers the start's own minimize with such a report too, where
// X11's toolkit sends the request and reports nothing until the window manager acts: that
// answer is delivered before the window reads reports, so that each test replays them all.
#pragma once

#include <QCoreApplication>
#include <QString>
#include <QWidget>
#include <QWindow>

#include <vector>

#include "ui/window_system/window_system.h"

namespace pellorin::ui {

class FakeWindowSystem final : public WindowSystem {
 public:
  int iconicShows = 0;
  std::vector<QString> activations;  // the token of each, empty for none

  void showIconic(QWidget& window) override {
    ++iconicShows;
    window.show();
    window.setWindowState((window.windowState() & ~Qt::WindowActive) | Qt::WindowMinimized);
    QCoreApplication::processEvents();
  }
  void activate(QWidget& window, const QString& token) override {
    activations.push_back(token);
    window.activateWindow();
  }
  void setTitle(QWidget& window, const QString& title) override { window.setWindowTitle(title); }
};

}  // namespace pellorin::ui
