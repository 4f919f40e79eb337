#include "ui/frm_main.h"

#include <QCloseEvent>
#include <QFocusEvent>
#include <QCoreApplication>
#include <QGroupBox>
#include <QGuiApplication>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QMouseEvent>
#include <QPushButton>
#include <QRadioButton>
#include <QScreen>
#include <QShortcut>
#include <QStyle>
#include <QWindowStateChangeEvent>

#include <algorithm>
#include <cmath>

#include "core/conversions.h"
#include "core/countdown.h"
#include "ui/message_box.h"
#include "ui/control_arrays.h"
#include "ui/icon.h"
#include "ui/layout.h"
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

QString qs(std::string_view text) {
  return QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size()));
}

QString objectNameOf(const ControlSpec& entry) {
  return entry.index < 0 ? qs(entry.name) : qs(entry.name) + u'(' + QString::number(entry.index) + u')';
}

std::size_t rowOf(std::string_view name) {
  for (std::size_t row = 0; row < kLayout.size(); ++row) {
    if (kLayout[row].name == name) return row;
  }
  return kLayout.size();
}

// The widest figure the preview may have to show: the span between the earliest and the
// latest target a save allows, past, in each mode.
QString widestFigure(const std::string& separator) {
  const std::int64_t years = kFieldLimits[kYear].highest - kFieldLimits[kYear].lowest + 1;
  QString widest;
  for (DisplayMode mode = 0; mode < kModeCount; ++mode) {
    const QString text = qs(remainingText(-years * 366 * kSecondsPerDay, mode, separator).value_or(""));
    if (text.size() > widest.size()) widest = text;
  }
  return widest;
}

// The smallest size at which a control shows its text whole.
QSize neededSize(QWidget* widget, const QString& content) {
  if (auto* edit = qobject_cast<QLineEdit*>(widget)) {
    const int frame = edit->style()->pixelMetric(QStyle::PM_DefaultFrameWidth, nullptr, edit);
    const QMargins margins = edit->textMargins();
    // 2 px of inner margin on each side, as QLineEdit keeps, and 1 for the cursor.
    const int width = edit->fontMetrics().horizontalAdvance(content) + 2 * 2 + 1 + 2 * frame +
                      margins.left() + margins.right();
    return {width, edit->sizeHint().height()};
  }
  if (auto* frame = qobject_cast<QGroupBox*>(widget)) {
    return {frame->minimumSizeHint().width(), 0};
  }
  return widget->sizeHint();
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
  return txtDay_.at(static_cast<std::size_t>(index));
}

QRadioButton* frmMain::optCnt(int index) {
  ensurePanel();
  return optCnt_.at(static_cast<std::size_t>(index));
}

QLineEdit* frmMain::txtPreview() {
  ensurePanel();
  return txtPreview_;
}

QPushButton* frmMain::cmdMin() {
  ensurePanel();
  return cmdMin_;
}

QPushButton* frmMain::cmdExit() {
  ensurePanel();
  return cmdExit_;
}

double frmMain::layoutScale() {
  ensurePanel();
  return scale_;
}

TargetFields& frmMain::fields() { return panelBuilt() ? static_cast<TargetFields&>(panelFields_) : heldFields_; }

DisplayOptions& frmMain::options() {
  return panelBuilt() ? static_cast<DisplayOptions&>(panelOptions_) : heldOptions_;
}

void frmMain::ensurePanel() {
  if (panelBuilt()) return;
  buildControls();
  placeControls();
  for (int i = 0; i < kFieldCount; ++i) panelFields_.setText(i, heldFields_.text(i));
  const DisplayMode mode = GetCountIn(heldOptions_);
  panelOptions_.select(mode);

  connect(cmdMin_, &QPushButton::clicked, this, &frmMain::cmdMin_Click);
  connect(cmdExit_, &QPushButton::clicked, this, &frmMain::cmdExit_Click);
  auto* cancel = new QShortcut(QKeySequence(Qt::Key_Escape), this);
  connect(cancel, &QShortcut::activated, cmdMin_, &QPushButton::click);
  for (QLineEdit* field : txtDay_) field->installEventFilter(this);
  for (QRadioButton* option : optCnt_) option->installEventFilter(this);
  for (QWidget* control : controls_) control->show();  // the window may be showing already
  optCnt_.at(static_cast<std::size_t>(mode))->setFocus(Qt::ActiveWindowFocusReason);
}

void frmMain::buildControls() {
  // Frames first: they hold other controls that come before them in tab order.
  for (std::size_t row = 0; row < kLayout.size(); ++row) {
    const ControlSpec& entry = kLayout[row];
    if (entry.kind == Kind::Frame) controls_[row] = new QGroupBox(qs(entry.caption), this);
  }
  QWidget* previousInTabOrder = nullptr;
  for (std::size_t row = 0; row < kLayout.size(); ++row) {
    const ControlSpec& entry = kLayout[row];
    QWidget* container = entry.container.empty() ? this : controls_[rowOf(entry.container)];
    QWidget* control = controls_[row];
    switch (entry.kind) {
      case Kind::Frame:
        break;
      case Kind::Option:
        control = optCnt_.at(static_cast<std::size_t>(entry.index)) = new QRadioButton(qs(entry.caption), container);
        break;
      case Kind::TextField: {
        auto* edit = new QLineEdit(qs(entry.caption), container);
        if (entry.index >= 0) {
          txtDay_.at(static_cast<std::size_t>(entry.index)) = edit;
        } else {
          txtPreview_ = edit;
          edit->setReadOnly(true);
          edit->setFocusPolicy(Qt::ClickFocus);  // Tab passes it by
        }
        control = edit;
        break;
      }
      case Kind::Button:
        control = new QPushButton(qs(entry.caption), container);
        break;
      case Kind::Label:
        control = new QLabel(qs(entry.caption), container);
        break;
    }
    control->setObjectName(objectNameOf(entry));
    controls_[row] = control;
    if (control->focusPolicy() & Qt::TabFocus) {
      if (previousInTabOrder) setTabOrder(previousInTabOrder, control);
      previousInTabOrder = control;
    }
  }
  fraCountIn_ = qobject_cast<QGroupBox*>(controls_[rowOf("fraCountIn")]);
  fraUntil_ = qobject_cast<QGroupBox*>(controls_[rowOf("fraUntil")]);
  cmdMin_ = qobject_cast<QPushButton*>(controls_[rowOf("cmdMin")]);
  cmdExit_ = qobject_cast<QPushButton*>(controls_[rowOf("cmdExit")]);
  optCnt_[0]->setChecked(true);

  // Screen readers and tests find each field by the label over it.
  for (int i = 0; i < kFieldCount; ++i) {
    auto* label = qobject_cast<QLabel*>(controls_[rowOf("Label1") + static_cast<std::size_t>(i)]);
    label->setBuddy(txtDay_.at(static_cast<std::size_t>(i)));
    txtDay_.at(static_cast<std::size_t>(i))->setAccessibleName(label->text());
  }
  txtPreview_->setAccessibleName(QStringLiteral("Preview"));
}

void frmMain::placeControls() {
  // One scale for every place and size, so that the table's alignments survive: the
  // largest that any control needs to show its text whole.
  const QString widest = widestFigure(services_.groupSeparator);
  scale_ = 1.0;
  for (std::size_t row = 0; row < kLayout.size(); ++row) {
    const ControlSpec& entry = kLayout[row];
    QString content = qs(entry.caption);
    if (entry.name == "txtDay") content = qs(int16ToText(kFieldLimits.at(static_cast<std::size_t>(entry.index)).highest));
    if (entry.name == "txtPreview") content = widest;
    const QSize needed = neededSize(controls_[row], content);
    scale_ = std::max({scale_, needed.width() * double(kTwipsPerPixel) / entry.width,
                       needed.height() * double(kTwipsPerPixel) / entry.height});
  }
  const auto px = [this](int twips) { return static_cast<int>(std::lround(twips * scale_ / kTwipsPerPixel)); };
  for (std::size_t row = 0; row < kLayout.size(); ++row) {
    const ControlSpec& entry = kLayout[row];
    const int left = px(entry.left);
    const int top = px(entry.top);
    controls_[row]->setGeometry(left, top, px(entry.left + entry.width) - left, px(entry.top + entry.height) - top);
  }
  placeWindow(QSize(px(kClientWidth), px(kClientHeight)));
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
  startStep(StartEvent::kRestoreAsked);
  showNormal();
  ensurePanel();  // also where the window manager reported the window normal already
  raise();
  windowSystem_.activate(*this, activationToken);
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
  qCDebug(lcWindow) << "start:" << static_cast<int>(before) << "->" << static_cast<int>(start_) << "on event"
                    << static_cast<int>(event) << (isMinimized() ? "minimized" : "normal");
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
  if (start_ != StartPhase::kSettled) {
    // The start's own minimize, or the window manager's answers to it: none is a restore.
    if (change.spontaneous()) startStep(isMinimized() ? StartEvent::kReportedIconic : StartEvent::kReportedNormal);
    return;
  }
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
  switch (event->type()) {
    case QEvent::FocusIn: {
      const Qt::FocusReason reason = static_cast<QFocusEvent*>(event)->reason();
      if (const int field = indexOf(txtDay_, watched); field >= 0 && movesWithinTheWindow(reason)) {
        txtDay_GotFocus(field);
        if (reason == Qt::MouseFocusReason) clickedField_ = field;
      }
      if (const int option = indexOf(optCnt_, watched); option >= 0) optCnt_GotFocus(option, reason);
      break;
    }
    case QEvent::FocusOut:
      if (indexOf(txtDay_, watched) == clickedField_) clickedField_ = -1;
      break;
    case QEvent::MouseButtonRelease:
      // The press of the click that brought the focus put the caret where it landed, over
      // the selection. Unless the user dragged a selection of their own, the click ends
      // with the text selected; the field handles the release first, so that the X
      // selection gets only what the user selected.
      if (const int field = indexOf(txtDay_, watched); field >= 0 && field == clickedField_) {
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
