#include "ui/frm_main.h"

#include <QCloseEvent>
#include <QFocusEvent>
#include <QCoreApplication>
#include <QGuiApplication>
#include <QLineEdit>
#include <QMessageBox>
#include <QMouseEvent>
#include <QPushButton>
#include <QRadioButton>
#include <QScreen>
#include <QShortcut>
#include <QWindow>
#include <QWindowStateChangeEvent>

#include <algorithm>

#include "core/countdown.h"
#include "ui/message_box.h"
#include "ui/control_arrays.h"
#include "ui/icon.h"
#include "ui/layout.h"
#include "ui/panel_builder.h"
#include "ui/window_system/logging.h"

namespace pellorin::ui {
namespace {

const QString kSettingsTitle = QStringLiteral("Pellorin Settings");
const QString kGreeting = QStringLiteral("Happy Newyear !!");

// The update runs this long after the whole second, so that it reads the new second even
// when the timer fires a little early.
constexpr std::chrono::milliseconds kAfterTheSecond{3};

// Runs one step of the update; a step that fails is abandoned and the update goes on.
template <typename Step>
void attempt(Step&& step) noexcept {
  try {
    step();
  } catch (...) {
  }
}

}  // namespace

frmMain::frmMain(Services services, QWidget* parent)
    : QWidget(parent, Qt::Window | Qt::CustomizeWindowHint | Qt::WindowTitleHint |
                          Qt::WindowSystemMenuHint | Qt::WindowMinimizeButtonHint |
                          Qt::WindowCloseButtonHint),
      services_(std::move(services)),
      ownWindowSystem_(services_.windowSystem == nullptr ? platformWindowSystem() : nullptr),
      windowSystem_(services_.windowSystem != nullptr ? *services_.windowSystem : *ownWindowSystem_) {
  setObjectName(QStringLiteral("frmMain"));
  setWindowTitle(QStringLiteral("Pellorin"));
  setWindowIcon(pellorinIcon());
  // The table's size until the panel is built: the window manager learns from the start
  // that the window has a fixed size, and maps it iconic.
  placeWindow(QSize(kClientWidth / kTwipsPerPixel, kClientHeight / kTwipsPerPixel));

  Timer_.setObjectName(QStringLiteral("Timer"));
  Timer_.setSingleShot(true);
  Timer_.setTimerType(Qt::PreciseTimer);
  connect(&Timer_, &QTimer::timeout, this, [this] {
    Timer_Timer();
    aimTimer();
  });
  // The end of the desktop session, or any other quit without a close, unloads too.
  connect(qApp, &QCoreApplication::aboutToQuit, this, [this] {
    if (!unloaded_) Form_Unload();
  });
  connect(qApp, &QGuiApplication::commitDataRequest, this, &frmMain::saveForSession);
  startPatience_.setSingleShot(true);
  connect(&startPatience_, &QTimer::timeout, this, [this] { startStep(StartEvent::kPatienceOver); });

  // Minimized from here on, for the title; the window asks the window manager as it shows.
  Form_Load();
  aimTimer();
}

frmMain::~frmMain() {
  if (greeting_) greeting_->deleteLater();
}

QLineEdit* frmMain::txtDay(int index) {
  ensurePanel();
  return panel_.txtDay.at(static_cast<std::size_t>(index));
}

QRadioButton* frmMain::optCnt(int index) {
  ensurePanel();
  return panel_.optCnt.at(static_cast<std::size_t>(index));
}

QLineEdit* frmMain::txtPreview() {
  ensurePanel();
  return panel_.txtPreview;
}

QPushButton* frmMain::cmdMin() {
  ensurePanel();
  return panel_.cmdMin;
}

QPushButton* frmMain::cmdExit() {
  ensurePanel();
  return panel_.cmdExit;
}

double frmMain::layoutScale() {
  ensurePanel();
  return panel_.scale;
}

TargetFields& frmMain::fields() { return panelBuilt() ? static_cast<TargetFields&>(panelFields_) : heldFields_; }

DisplayOptions& frmMain::options() {
  return panelBuilt() ? static_cast<DisplayOptions&>(panelOptions_) : heldOptions_;
}

void frmMain::ensurePanel() {
  if (panelBuilt()) return;
  panel_ = buildPanel(*this, services_.groupSeparator);
  placeWindow(panel_.clientSize);
  for (int i = 0; i < kFieldCount; ++i) panelFields_.setText(i, heldFields_.text(i));
  const DisplayMode mode = GetCountIn(heldOptions_);
  panelOptions_.select(mode);

  connect(panel_.cmdMin, &QPushButton::clicked, this, &frmMain::cmdMin_Click);
  connect(panel_.cmdExit, &QPushButton::clicked, this, &frmMain::cmdExit_Click);
  auto* cancel = new QShortcut(QKeySequence(Qt::Key_Escape), this);
  connect(cancel, &QShortcut::activated, panel_.cmdMin, &QPushButton::click);
  for (QLineEdit* field : panel_.txtDay) field->installEventFilter(this);
  for (QRadioButton* option : panel_.optCnt) option->installEventFilter(this);
  for (QWidget* control : panel_.controls) control->show();  // the window may be showing already
  panel_.optCnt.at(static_cast<std::size_t>(mode))->setFocus(Qt::ActiveWindowFocusReason);
}

void frmMain::placeWindow(QSize clientSize) {
  setFixedSize(clientSize);
  if (const QScreen* screen = QGuiApplication::primaryScreen()) {
    move(screen->availableGeometry().center() - rect().center());
  }
}

void frmMain::aimTimer() {
  if (unloaded_) return;  // the tick that ran into the unload must not start the next one
  Timer_.start(services_.clock->untilNextSecond() + kAfterTheSecond);
}

void frmMain::Timer_Timer() {
  LocalSeconds present = 0;
  std::string text;
  attempt([&] {
    present = services_.clock->now();
    text = figureText(fields(), options(), present, services_.groupSeparator);
  });

  const QString figure = QString::fromStdString(text);
  bool minimized = true;
  attempt([&] { minimized = showsFigureInTitle(); });
  if (minimized) {
    attempt([&] {
      if (windowTitle() != figure) windowSystem_.setTitle(*this, figure);
    });
  } else {
    attempt([&] {
      if (windowTitle() != kSettingsTitle) windowSystem_.setTitle(*this, kSettingsTitle);
    });
    attempt([&] {
      if (txtPreview()->text() != figure) txtPreview()->setText(figure);
    });
  }

  // After the title, which should change as close to the second as it can.
  attempt([&] { tellOutlet(text); });

  attempt([&] {
    if (isNewYearSecond(present) && !greeting_) greeting_ = showExclamation(kGreeting);
  });
}

void frmMain::tellOutlet(const std::string& figure) {
  if (services_.outlet == nullptr) return;
  FigureShown shown{figure, composeTarget(fields())};
  if (shown == lastShown_) return;
  lastShown_ = shown;
  services_.outlet->showFigure(shown);
}

void frmMain::showPanel(const QString& activationToken) {
  if (unloaded_) return;
  // The token came checked from the socket or the bus, as text; the same rule again here.
  const std::optional<ActivationToken> token = ActivationToken::fromText(activationToken);
  qCDebug(lcWindow) << "raise asked, with a token of" << (token ? token->size() : 0) << "bytes";
  startStep(StartEvent::kRestoreAsked);
  showNormal();
  ensurePanel();  // also where the window manager reported the window normal already
  raise();
  windowSystem_.activate(*this, token);
}

void frmMain::togglePanel(const QString& activationToken) {
  if (unloaded_) return;
  if (!showsFigureInTitle() && isActiveWindow()) {
    minimizeAsAsked();
  } else {
    showPanel(activationToken);
  }
}

void frmMain::showAtStart() {
  if (unloaded_ || start_ != StartPhase::kNotShown) return;
  windowSystem_.showIconic(*this);
  // Every report of the window manager, also one that leaves the state as the window has it.
  if (QWindow* handle = windowHandle(); handle != nullptr) handle->installEventFilter(this);
  startStep(StartEvent::kShown);
  startPatience_.start(services_.startPatience);
}

// The window counts as minimized from its build until the start settles, whatever the
// window manager reported meanwhile.
bool frmMain::showsFigureInTitle() const { return start_ != StartPhase::kSettled || isMinimized(); }

void frmMain::startStep(StartEvent event) {
  const StartPhase before = start_;
  start_ = nextPhase(start_, event);
  if (start_ == before) return;
  qCDebug(lcWindow).nospace() << "start " << nameOf(before) << " -> " << nameOf(start_) << " (" << nameOf(event)
                              << "; the window " << (isMinimized() ? "minimized" : "normal") << ')';
  if (start_ != StartPhase::kSettled) return;
  startPatience_.stop();
  // The window manager keeps the window on the screen: the panel is what it shows.
  if (event == StartEvent::kPatienceOver && !isMinimized()) ensurePanel();
}

void frmMain::Form_Load() {
  const std::unique_ptr<SettingsStore> store = services_.openStore();
  LoadSettings(*store, options(), fields());
  Timer_Timer();
}

void frmMain::SaveSettings() {
  const std::unique_ptr<SettingsStore> store = services_.openStore();
  pellorin::SaveSettings(*store, options(), fields());
}

// The session manager asks at logout, and the user may still cancel the logout: the
// store gets what "&Minimize" would write, and the fields keep what was typed.
void frmMain::saveForSession() {
  PlainTargetFields typed;
  for (int i = 0; i < kFieldCount; ++i) typed.setText(i, fields().text(i));
  const std::unique_ptr<SettingsStore> store = services_.openStore();
  pellorin::SaveSettings(*store, options(), typed);
}

void frmMain::cmdMin_Click() {
  SaveSettings();
  Timer_Timer();
  minimizeAsAsked();
}

void frmMain::minimizeAsAsked() {
  setWindowState((windowState() & ~Qt::WindowActive) | Qt::WindowMinimized);
}

void frmMain::cmdExit_Click() { close(); }

void frmMain::Form_Unload() {
  unloaded_ = true;
  Timer_.stop();
  SaveSettings();
}

void frmMain::changeEvent(QEvent* event) {
  if (event->type() == QEvent::WindowStateChange) windowStateChanged(*event);
  QWidget::changeEvent(event);
}

void frmMain::windowStateChanged(const QEvent& change) {
  // The start's own minimize, or the window manager's answers to it (read as they come
  // to the window handle, see eventFilter): none is a restore.
  if (start_ != StartPhase::kSettled) return;
  if (isMinimized()) return;
  if (change.spontaneous()) {
    // The window system's reports come in batches, and the next one may take this state
    // back. The panel's build resizes the window, and on X11 a resize has the toolkit set
    // the window's state again as this report gave it, while the window manager may have it
    // iconic already: the window would come up restored. So it is built once the batch is
    // through, if still wanted.
    QMetaObject::invokeMethod(this, [this] { if (!isMinimized()) ensurePanel(); }, Qt::QueuedConnection);
  } else {
    ensurePanel();
  }
}

void frmMain::closeEvent(QCloseEvent* event) {
  Form_Unload();
  if (greeting_) greeting_->close();
  event->accept();
}

void frmMain::txtDay_GotFocus(int index) { txtDay(index)->setSelection(0, 255); }

// The mode group is one stop in the tab order, and the stop is the selected mode, so that
// the arrow keys change the mode from the first press. Qt would stop at the first option
// of the group, selected or not, and an arrow key would then only move the focus.
void frmMain::optCnt_GotFocus(int index, Qt::FocusReason reason) {
  const bool enteredTheGroup = reason == Qt::TabFocusReason || reason == Qt::BacktabFocusReason ||
                               reason == Qt::ActiveWindowFocusReason;
  if (!enteredTheGroup || optCnt(index)->isChecked()) return;
  const DisplayMode selected = GetCountIn(panelOptions_);
  if (optCnt(selected)->isChecked()) optCnt(selected)->setFocus(reason);
}

namespace {

template <typename Control, std::size_t count>
int indexOf(const std::array<Control*, count>& controls, const QObject* watched) {
  const auto it = std::find(controls.begin(), controls.end(), watched);
  return it == controls.end() ? -1 : static_cast<int>(it - controls.begin());
}

// Focus that returns, to the re-activated window or from a closed popup such as a field's
// context menu, finds the caret where the user left it: selecting the text then would let
// the next key wipe what was being typed.
bool movesWithinTheWindow(Qt::FocusReason reason) {
  return reason != Qt::ActiveWindowFocusReason && reason != Qt::PopupFocusReason;
}

}  // namespace

bool frmMain::eventFilter(QObject* watched, QEvent* event) {
  if (watched == windowHandle()) {
    if (event->type() == QEvent::WindowStateChange && event->spontaneous() && start_ == StartPhase::kSettling) {
      const bool iconic = windowHandle()->windowStates() & Qt::WindowMinimized;
      qCDebug(lcWindow) << "the window manager reports the window" << (iconic ? "iconic" : "normal");
      startStep(iconic ? StartEvent::kReportedIconic : StartEvent::kReportedNormal);
    }
    return false;
  }
  switch (event->type()) {
    case QEvent::FocusIn: {
      const Qt::FocusReason reason = static_cast<QFocusEvent*>(event)->reason();
      if (const int field = indexOf(panel_.txtDay, watched); field >= 0 && movesWithinTheWindow(reason)) {
        txtDay_GotFocus(field);
        if (reason == Qt::MouseFocusReason) clickedField_ = field;
      }
      if (const int option = indexOf(panel_.optCnt, watched); option >= 0) optCnt_GotFocus(option, reason);
      break;
    }
    case QEvent::FocusOut:
      if (indexOf(panel_.txtDay, watched) == clickedField_) clickedField_ = -1;
      break;
    case QEvent::MouseButtonRelease:
      // The press of the click that brought the focus put the caret where it landed, over
      // the selection. Unless the user dragged a selection of their own, the click ends
      // with the text selected; the field handles the release first, so that the X
      // selection gets only what the user selected.
      if (const int field = indexOf(panel_.txtDay, watched); field >= 0 && field == clickedField_) {
        clickedField_ = -1;
        if (static_cast<QMouseEvent*>(event)->button() != Qt::LeftButton) break;
        QLineEdit* edit = txtDay(field);
        static_cast<QObject*>(edit)->event(event);
        if (!edit->hasSelectedText()) txtDay_GotFocus(field);
        return true;
      }
      break;
    default:
      break;
  }
  return QWidget::eventFilter(watched, event);
}

}  // namespace pellorin::ui
