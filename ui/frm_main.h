// frmMain, the program's one window.
//
// It lives minimized with the remaining time in its title; restored, it shows the target
// fields, the display mode and a preview of the figure. All working state lives in the
// controls. The update runs a few milliseconds after every whole second of the wall
// clock; the settings are read once at start and saved by "&Minimize" (or Esc) and by
// every close of the window, which also stops the update. The session manager's save
// request at logout writes the same values but leaves the fields as typed, since the
// user may still cancel the logout.
//
// Minimized, the window needs nothing but its title, and many runs never restore it; so
// the settings panel is built when the window is first restored (or a control is first
// asked for). Until then the five field texts and the selected mode are held as plain
// values, which the controls take over when they are built. This spares a minimized
// program the fonts and the widgets: start-up and memory are those of a bare window.
//
// How the window asks to start minimized, raises itself for another program's activation
// token and sends its title is the window system's business (ui/window_system/); the
// window knows no window manager and reads no environment variable.
#pragma once

#include <array>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include <QMessageBox>
#include <QPointer>
#include <QTimer>
#include <QWidget>

#include "core/display.h"
#include "core/settings.h"
#include "core/target.h"
#include "runtime/clock.h"
#include "ui/control_arrays.h"
#include "ui/figure_outlet.h"
#include "ui/layout.h"
#include "ui/panel_builder.h"
#include "ui/window_system/iconic_start.h"
#include "ui/window_system/window_system.h"

class QLineEdit;
class QPushButton;
class QRadioButton;

namespace pellorin::ui {

// What the window needs of the platform; the program passes the real ones, tests fakes.
struct Services {
  const Clock* clock;
  std::function<std::unique_ptr<SettingsStore>()> openStore;
  std::string groupSeparator;
  FigureOutlet* outlet = nullptr;  // where else the figure goes; none: the title alone
  WindowSystem* windowSystem = nullptr;  // none: the platform's own
  std::chrono::milliseconds startPatience = kStartPatience;  // see ui/window_system/iconic_start.h
};

class frmMain final : public QWidget {
  Q_OBJECT

 public:
  explicit frmMain(Services services, QWidget* parent = nullptr);
  ~frmMain() override;

  // The controls; asking for one builds the settings panel.
  QLineEdit* txtDay(int index);
  QRadioButton* optCnt(int index);
  QLineEdit* txtPreview();
  QPushButton* cmdMin();
  QPushButton* cmdExit();
  QMessageBox* greetingBox() const { return greeting_; }
  bool panelBuilt() const { return panel_.txtPreview != nullptr; }
  // How much the twips of the layout were scaled up to fit the font (1 = 15 twips a pixel).
  double layoutScale();

  // The start's show, minimized (see ui/window_system/iconic_start.h).
  void showAtStart();

  // One run of the update; the timer calls it once a second.
  void Timer_Timer();

  // For a status item or a second start: restore the settings panel and bring it to the
  // front. `activationToken`: the caller's (a status item host's, a later start's launcher's),
  // which lets a window manager that prevents focus stealing raise the panel.
  void showPanel(const QString& activationToken = {});
  // A click on a status item: the panel when it is not in front, else minimized as the
  // window manager's minimize does it (nothing saved).
  void togglePanel(const QString& activationToken = {});

 protected:
  void changeEvent(QEvent* event) override;
  void closeEvent(QCloseEvent* event) override;
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  void ensurePanel();
  void tellOutlet(const std::string& figure);
  void placeWindow(QSize clientSize);
  void aimTimer();
  TargetFields& fields();
  DisplayOptions& options();

  void Form_Load();
  void Form_Unload();
  void cmdMin_Click();
  void cmdExit_Click();
  void txtDay_GotFocus(int index);
  void optCnt_GotFocus(int index, Qt::FocusReason reason);
  void SaveSettings();
  void saveForSession();
  void minimizeAsAsked();
  void windowStateChanged(const QEvent& change);
  void startStep(StartEvent event);
  bool showsFigureInTitle() const;

  Services services_;
  Panel panel_;  // empty until the panel is built
  PlainTargetFields heldFields_;  // the fields and the mode until the panel is built
  PlainDisplayOptions heldOptions_;
  LineEditFields panelFields_{panel_.txtDay};
  RadioOptions panelOptions_{panel_.optCnt};
  QTimer Timer_{this};  // a child, so that it is found by its name
  QPointer<QMessageBox> greeting_;
  std::optional<FigureShown> lastShown_;  // what the outlet was last told
  int clickedField_ = -1;  // the field a mouse press has just given the focus, until the release
  bool unloaded_ = false;
  std::unique_ptr<WindowSystem> ownWindowSystem_;  // when the services bring none
  WindowSystem& windowSystem_;
  StartPhase start_ = StartPhase::kNotShown;
  QTimer startPatience_{this};
};

}  // namespace pellorin::ui
