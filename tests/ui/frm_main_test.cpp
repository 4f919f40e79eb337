#include "ui/frm_main.h"

#include <QApplication>
#include <QContextMenuEvent>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QMessageBox>
#include <QMetaMethod>
#include <QPushButton>
#include <QRadioButton>
#include <QStyle>
#include <QTest>
#include <QTimer>
#include <QWindow>

#include <cmath>
#include <functional>
#include <optional>

#include <gtest/gtest.h>

#include "tests/core/fakes.h"
#include "tests/ui/fake_window_system.h"
#include "ui/layout.h"

QT_BEGIN_NAMESPACE
// Readable QStrings in failure messages.
inline void PrintTo(const QString& text, std::ostream* os) { *os << '"' << text.toStdString() << '"'; }
QT_END_NAMESPACE

namespace pellorin::ui {

void PrintTo(const FigureShown& shown, std::ostream* os) {
  *os << '"' << shown.figure << "\" to " << (shown.target ? std::to_string(*shown.target) : "nothing");
}

namespace {

using pellorin::testing::FakeStore;
using Writes = std::vector<std::pair<std::string, std::string>>;

class FakeClock final : public Clock {
 public:
  LocalSeconds moment = toLocalSeconds({1999, 12, 30, 18, 30, 15});
  std::chrono::milliseconds untilNext{1000};
  std::function<void()> whenRead;  // runs inside the tick that reads the clock
  LocalSeconds now() const override {
    if (whenRead) whenRead();
    return moment;
  }
  std::chrono::milliseconds untilNextSecond() const override { return untilNext; }
};

// Every store the window opens is this one store.
class StoreRef final : public SettingsStore {
 public:
  explicit StoreRef(FakeStore& store) : store_(store) {}
  std::optional<std::string> read(std::string_view key) override { return store_.read(key); }
  void write(std::string_view key, const std::string& value) override { store_.write(key, value); }
  void commit() override { store_.commit(); }

 private:
  FakeStore& store_;
};

// Every figure the window hands on, in order.
class RecordingOutlet final : public FigureOutlet {
 public:
  std::vector<FigureShown> shown;
  void showFigure(const FigureShown& figure) override { shown.push_back(figure); }
};

class FrmMainTest : public ::testing::Test {
 protected:
  FakeClock clock;
  FakeStore store;
  FigureOutlet* outlet = nullptr;
  FakeWindowSystem windowSystem;
  std::unique_ptr<frmMain> window;

  void TearDown() override {
    clock.whenRead = nullptr;
    window.reset();
    for (QWidget* w : QApplication::topLevelWidgets()) {
      if (qobject_cast<QMessageBox*>(w)) delete w;
    }
  }

  frmMain& build(std::chrono::milliseconds startPatience = kStartPatience) {
    window = std::make_unique<frmMain>(Services{
        &clock, [this] { return std::make_unique<StoreRef>(store); }, ",", outlet, &windowSystem, startPatience});
    return *window;
  }

  // Started as under most window managers: the start's show answered with a normal state,
  // then the iconic one.
  frmMain& start() {
    frmMain& w = build();
    w.showAtStart();
    windowManagerReports(w, {Qt::WindowNoState});
    windowManagerReports(w, {Qt::WindowMinimized});
    return w;
  }

  // The window manager's reports of the window's state, read in one batch, and the
  // window's answers to them.
  static void windowManagerReports(frmMain& w, const std::vector<Qt::WindowState>& states) {
    for (const Qt::WindowState state : states) w.windowHandle()->setWindowStates(state);
    QCoreApplication::processEvents();
    QCoreApplication::processEvents();
  }

  frmMain& startRestored() {
    frmMain& w = start();
    w.showNormal();
    w.activateWindow();
    EXPECT_TRUE(QTest::qWaitForWindowActive(&w));
    w.Timer_Timer();
    return w;
  }

  std::array<std::string, kFieldCount> fieldTexts() const {
    std::array<std::string, kFieldCount> texts;
    for (int i = 0; i < kFieldCount; ++i) texts[static_cast<std::size_t>(i)] = window->txtDay(i)->text().toStdString();
    return texts;
  }

  int selectedOption() const {
    int selected = -1;
    for (int i = 0; i < kModeCount; ++i) {
      if (window->optCnt(i)->isChecked()) {
        EXPECT_EQ(selected, -1) << "two options selected";
        selected = i;
      }
    }
    return selected;
  }

  // Another window takes the activation, then ours gets it back, as after Alt+Tab.
  static void reactivate(frmMain& w) {
    QWidget other;
    other.show();
    other.activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(&other));
    w.activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(&w));
  }

  // Minimizing hands the activation to another window; the offscreen platform has no
  // window manager to do it, so the test does.
  static void minimizeAndRestore(frmMain& w) {
    QWidget other;
    w.showMinimized();
    other.show();
    other.activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(&other));
    w.showNormal();
    w.activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(&w));
  }

  // The field's own context menu, opened from the keyboard and closed again.
  static void openAndCloseContextMenu(QLineEdit* field) {
    const QPoint at = field->rect().center();
    QContextMenuEvent request(QContextMenuEvent::Keyboard, at, field->mapToGlobal(at));
    QApplication::sendEvent(field, &request);
    QWidget* menu = QApplication::activePopupWidget();
    ASSERT_TRUE(qobject_cast<QMenu*>(menu));
    menu->close();
    // The offscreen platform leaves no window active when a popup closes; a window
    // manager would hand the activation back to ours.
    field->window()->activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(field->window()));
  }

  // The session manager's request to save, as at a logout. Qt alone makes a session
  // manager to pass with it; the window does not look at it, so none is passed.
  static void requestCommitData() {
    const QMetaObject& meta = QGuiApplication::staticMetaObject;
    const int signal = QMetaMethod::fromSignal(&QGuiApplication::commitDataRequest).methodIndex() - meta.methodOffset();
    void* args[] = {nullptr, nullptr};
    QMetaObject::activate(qApp, &meta, signal, args);
  }

  std::vector<QMessageBox*> greetingBoxes() const {
    std::vector<QMessageBox*> boxes;
    for (QWidget* w : QApplication::topLevelWidgets()) {
      if (auto* box = qobject_cast<QMessageBox*>(w); box && box->isVisible()) boxes.push_back(box);
    }
    return boxes;
  }
};

TEST_F(FrmMainTest, FirstStartWithAnEmptyStore) {
  frmMain& w = start();
  EXPECT_TRUE(w.isMinimized());
  EXPECT_EQ(w.windowTitle(), "29");
  EXPECT_FALSE(w.panelBuilt()) << "a minimized start needs no panel";
  // Asking for the controls builds the panel; the ticks that follow run beside it.
  EXPECT_EQ(selectedOption(), 2);
  EXPECT_EQ(fieldTexts(), (std::array<std::string, kFieldCount>{"1", "1", "2000", "0", "0"}));
  for (int tick = 0; tick < 2; ++tick) {
    clock.moment += 3600;
    w.Timer_Timer();
  }
  EXPECT_EQ(w.windowTitle(), "27");
  EXPECT_TRUE(w.txtPreview()->text().isEmpty()) << "the ticks of a minimized window leave the preview alone";
  EXPECT_TRUE(store.values.empty());
}

TEST_F(FrmMainTest, TheSettingsPanelIsBuiltOnTheFirstRestoreWithTheStoredValues) {
  store.values = {{"CountIn", "3"}, {"Day", "15"}, {"Year", "2030"}};
  frmMain& w = start();
  EXPECT_TRUE(w.findChildren<QWidget*>().isEmpty()) << "a minimized window needs no controls";
  clock.moment += 1;
  w.Timer_Timer();
  EXPECT_EQ(w.windowTitle(), "263,357:29:44") << "the held target and mode drive the figure";

  w.showNormal();
  EXPECT_TRUE(w.panelBuilt());
  EXPECT_EQ(selectedOption(), 3);
  EXPECT_EQ(fieldTexts(), (std::array<std::string, kFieldCount>{"15", "1", "2030", "0", "0"}));
  EXPECT_EQ(QApplication::focusWidget() ? QApplication::focusWidget() : w.focusWidget(), w.optCnt(3));
}

// The window manager, not the program, puts the window in the normal state, as on a
// person's restore from the taskbar.
void windowManagerShowsNormal(frmMain& w) {
  w.windowHandle()->setWindowStates(Qt::WindowNoState);
  QCoreApplication::processEvents();  // and the window's answer, queued
  QCoreApplication::processEvents();
}

// How window managers answer the start's request to be iconic, replayed: none of their
// reports is a person's restore. Once the start has settled, a person's restore and a
// person's minimize right after it are kept.
struct StartCase {
  const char* name;
  std::vector<std::vector<Qt::WindowState>> batches;  // the window manager's reports
  bool patienceRunsOut;                                // no iconic report comes
  bool keptOnScreen;                                   // the window manager's last word: normal
};

class StartTest : public FrmMainTest, public ::testing::WithParamInterface<StartCase> {};

TEST_P(StartTest, TheWindowManagersReportsAtTheStartAreNoRestore) {
  const StartCase& row = GetParam();
  constexpr std::chrono::milliseconds kPatience{200};
  frmMain& w = build(kPatience);
  EXPECT_EQ(w.windowTitle(), "29") << "the figure before the window is first shown";
  w.showAtStart();
  ASSERT_EQ(windowSystem.iconicShows, 1);
  const QSize startSize = w.size();
  for (const auto& batch : row.batches) {
    windowManagerReports(w, batch);
    clock.moment += 1;
    w.Timer_Timer();
    EXPECT_EQ(w.windowTitle(), "29") << "the figure stays in the title while the start settles";
    EXPECT_FALSE(w.panelBuilt()) << "a report of the start taken for a restore";
    EXPECT_EQ(w.size(), startSize) << "resized while the window manager may have it iconic";
  }
  if (row.patienceRunsOut) QTest::qWait(static_cast<int>(kPatience.count()) + 100);
  w.Timer_Timer();
  EXPECT_EQ(!w.isMinimized(), row.keptOnScreen);
  EXPECT_EQ(w.panelBuilt(), row.keptOnScreen) << "a window kept on the screen shows its panel";
  EXPECT_EQ(w.windowTitle(), row.keptOnScreen ? QStringLiteral("Pellorin Settings") : QStringLiteral("29"));
  if (row.keptOnScreen) return;

  windowManagerShowsNormal(w);
  EXPECT_FALSE(w.isMinimized()) << "the person's restore right after the start";
  EXPECT_TRUE(w.panelBuilt());
  windowManagerReports(w, {Qt::WindowMinimized});
  EXPECT_TRUE(w.isMinimized()) << "the person's minimize right after the first restore";
  windowManagerShowsNormal(w);
  EXPECT_FALSE(w.isMinimized());
  EXPECT_EQ(windowSystem.iconicShows, 1);
}

INSTANTIATE_TEST_SUITE_P(
    WindowManagers, StartTest,
    ::testing::Values(
        // icewm: iconic as asked, reported at once.
        StartCase{"IconicAtOnce", {{Qt::WindowMinimized}}, false, false},
        // A window manager that says nothing; the window is iconic as asked.
        StartCase{"NothingReported", {}, true, false},
        // KWin: both states in one batch.
        StartCase{"NormalThenIconicInOneBatch", {{Qt::WindowNoState, Qt::WindowMinimized}}, false, false},
        // Every window manager tried, mutter 43 in GNOME Shell's overview among them: the
        // normal state for a moment, then iconic.
        StartCase{"TransientNormalReport", {{Qt::WindowNoState}, {Qt::WindowMinimized}}, false, false},
        StartCase{"KeptOnTheScreen", {{Qt::WindowNoState}}, true, true}),
    [](const ::testing::TestParamInfo<StartCase>& row) { return std::string(row.param.name); });

// A status item's click or a later start while the start settles is the person's restore.
TEST_F(FrmMainTest, ARestoreAskedWhileTheStartSettlesIsKept) {
  frmMain& w = build();
  w.showAtStart();
  windowManagerReports(w, {Qt::WindowNoState});
  w.showPanel(QStringLiteral("launcher_TIME42"));
  ASSERT_TRUE(QTest::qWaitForWindowActive(&w));
  EXPECT_FALSE(w.isMinimized());
  EXPECT_TRUE(w.panelBuilt());
  EXPECT_EQ(windowSystem.activations, (std::vector<QString>{QStringLiteral("launcher_TIME42")}));
  w.Timer_Timer();
  EXPECT_EQ(w.windowTitle(), "Pellorin Settings");
}

// At the first map KWin's window state comes as two property changes, read in one batch:
// the toolkit reports the normal state of the first and, once the window has acted on it,
// the iconic state of the second. A window resized while it believes the first has the
// toolkit put that normal state back on the window manager's window: a restored window.
TEST_F(FrmMainTest, ANormalStateTakenBackInTheSameBatchLeavesTheMinimizedWindowAsItIs) {
  frmMain& w = start();
  const QSize minimizedSize = w.size();
  w.windowHandle()->setWindowStates(Qt::WindowNoState);
  w.windowHandle()->setWindowStates(Qt::WindowMinimized);
  QCoreApplication::processEvents();  // both answers, in one batch
  QCoreApplication::processEvents();
  EXPECT_TRUE(w.isMinimized());
  EXPECT_EQ(w.size(), minimizedSize) << "resized while the state was being taken back";
  EXPECT_FALSE(w.panelBuilt());

  windowManagerShowsNormal(w);
  EXPECT_FALSE(w.isMinimized());
  EXPECT_TRUE(w.panelBuilt()) << "a normal state that stays builds the panel";
}

TEST_F(FrmMainTest, TheFigureGoesToTheTitleWhileMinimizedAndToThePreviewOtherwise) {
  frmMain& w = startRestored();
  EXPECT_EQ(w.windowTitle(), "Pellorin Settings");
  EXPECT_EQ(w.txtPreview()->text(), "29");

  w.optCnt(4)->setChecked(true);
  w.showMinimized();
  clock.moment += 1;
  w.Timer_Timer();
  EXPECT_EQ(w.windowTitle(), "106,184");
  EXPECT_EQ(w.txtPreview()->text(), "29") << "the preview keeps its last text while minimized";
}

TEST_F(FrmMainTest, TheOutletHearsEachNewFigureOnceWithTheMomentItCountsTo) {
  RecordingOutlet recorder;
  outlet = &recorder;
  const LocalSeconds target = toLocalSeconds({2000, 1, 1, 0, 0, 0});
  frmMain& w = start();
  ASSERT_EQ(recorder.shown, (std::vector<FigureShown>{{"29", target}})) << "the load's update tells it at once";

  clock.moment += 1;
  w.Timer_Timer();
  EXPECT_EQ(recorder.shown.size(), 1u) << "the same hours a second later are not news";

  w.showNormal();
  w.optCnt(4)->setChecked(true);
  w.Timer_Timer();
  EXPECT_EQ(w.windowTitle(), "Pellorin Settings");
  EXPECT_EQ(recorder.shown.back(), (FigureShown{"106,184", target})) << "the figure, whatever the window shows";

  w.txtDay(kYear)->setText("20x0");
  w.Timer_Timer();
  EXPECT_EQ(recorder.shown.back(), (FigureShown{"0", std::nullopt})) << "no moment while a field is not a number";
  w.txtDay(kYear)->setText("2001");
  w.Timer_Timer();
  EXPECT_EQ(recorder.shown.back(), (FigureShown{"31,728,584", toLocalSeconds({2001, 1, 1, 0, 0, 0})}));
  EXPECT_EQ(recorder.shown.size(), 4u);
}

TEST_F(FrmMainTest, AStatusItemClickShowsThePanelOrMinimizesItWithoutASave) {
  frmMain& w = start();
  w.togglePanel();
  ASSERT_TRUE(QTest::qWaitForWindowActive(&w));
  EXPECT_FALSE(w.isMinimized());
  EXPECT_TRUE(w.panelBuilt());
  w.txtDay(kDay)->setText("40");

  w.togglePanel();
  EXPECT_TRUE(w.isMinimized()) << "a click while the panel is in front minimizes it";
  EXPECT_TRUE(store.writes.empty()) << "as the title bar's minimize: nothing saved";
  EXPECT_EQ(w.txtDay(kDay)->text(), "40");

  w.showPanel();
  ASSERT_TRUE(QTest::qWaitForWindowActive(&w));
  EXPECT_FALSE(w.isMinimized());
  QWidget other;
  other.show();
  other.activateWindow();
  ASSERT_TRUE(QTest::qWaitForWindowActive(&other));
  w.togglePanel();
  EXPECT_TRUE(QTest::qWaitForWindowActive(&w)) << "a panel behind another window comes to the front";
  EXPECT_FALSE(w.isMinimized());
}

TEST_F(FrmMainTest, AFieldThatIsNotANumberShowsTheZeroFigureUntilCorrected) {
  frmMain& w = startRestored();
  const char* zero[kModeCount] = {"0", "0 00:00:00", "0", "0:00:00", "0"};
  w.txtDay(kYear)->setText("20x0");
  for (int mode = 0; mode < kModeCount; ++mode) {
    w.optCnt(mode)->setChecked(true);
    w.Timer_Timer();
    EXPECT_EQ(w.txtPreview()->text(), zero[mode]);
  }
  w.txtDay(kYear)->setText("2000");
  w.Timer_Timer();
  EXPECT_EQ(w.txtPreview()->text(), "106,185");
}

TEST_F(FrmMainTest, MinimizeButtonEscAndAltMClampSaveAndMinimize) {
  struct Trigger {
    const char* name;
    std::function<void(frmMain&)> press;
  };
  const Trigger triggers[] = {
      {"Alt+M", [](frmMain& w) { QTest::keyClick(w.txtDay(kMonth), Qt::Key_M, Qt::AltModifier); }},
      {"click", [](frmMain& w) { QTest::mouseClick(w.cmdMin(), Qt::LeftButton); }},
      {"Esc in a field", [](frmMain& w) { QTest::keyClick(w.txtDay(kDay), Qt::Key_Escape); }},
  };
  for (const Trigger& trigger : triggers) {
    SCOPED_TRACE(trigger.name);
    store = FakeStore{};
    frmMain& w = startRestored();
    w.optCnt(0)->setChecked(true);
    w.txtDay(kDay)->setFocus();
    w.txtDay(kDay)->setText("0");
    w.txtDay(kMonth)->setText("007");
    trigger.press(w);
    ASSERT_TRUE(QTest::qWaitFor([&] { return store.commits > 0; }));  // access keys animate the click
    EXPECT_EQ(store.writes, (Writes{{"CountIn", "0"}, {"Day", "1"}, {"Month", "7"}, {"Year", "2000"}, {"Hours", "0"}, {"Min", "0"}}));
    EXPECT_EQ(w.txtDay(kDay)->text(), "1");
    EXPECT_EQ(w.txtDay(kMonth)->text(), "7");
    EXPECT_TRUE(w.isMinimized());
    EXPECT_EQ(w.txtPreview()->text(), "183") << "the update ran before minimizing";
  }
}

TEST_F(FrmMainTest, ExitAndEveryCloseSaveWhatTheFieldsHold) {
  struct Way {
    const char* name;
    std::function<void(frmMain&)> close;
  };
  const Way ways[] = {
      {"Alt+X", [](frmMain& w) { QTest::keyClick(w.txtDay(kDay), Qt::Key_X, Qt::AltModifier); }},
      {"close box", [](frmMain& w) { w.close(); }},
      {"application quit",
       [](frmMain&) {
         QTimer::singleShot(0, qApp, &QCoreApplication::quit);
         QApplication::exec();
       }},
  };
  for (const Way& way : ways) {
    SCOPED_TRACE(way.name);
    store = FakeStore{};
    frmMain& w = startRestored();
    w.txtDay(kDay)->setText("40");
    way.close(w);
    ASSERT_TRUE(QTest::qWaitFor([&] { return store.commits > 0; }));
    EXPECT_FALSE(w.isVisible());
    EXPECT_EQ(store.values["Day"], "31");
    EXPECT_EQ(store.values["CountIn"], "2");
    EXPECT_EQ(store.commits, 1);
    const auto* timer = w.findChild<QTimer*>("Timer");
    ASSERT_TRUE(timer);
    EXPECT_FALSE(timer->isActive()) << "no tick after the unload";
    QApplication::processEvents();
    EXPECT_FALSE(timer->isActive()) << "nothing aims it again";
  }
}

TEST_F(FrmMainTest, AnUnloadWithinATickLeavesTheTimerStopped) {
  clock.untilNext = std::chrono::milliseconds(0);
  frmMain& w = startRestored();
  auto* timer = w.findChild<QTimer*>("Timer");
  ASSERT_TRUE(timer);
  int ticks = 0;
  clock.whenRead = [&] {
    if (++ticks == 1) w.close();
  };
  ASSERT_TRUE(QTest::qWaitFor([&] { return store.commits > 0; }));
  EXPECT_FALSE(timer->isActive()) << "the tick that ran into the unload aimed it again";
  QTest::qWait(20);
  EXPECT_EQ(ticks, 1);
}

// Sees whether the window was told of a change of state by the window system.
class StateChangeWatcher final : public QObject {
 public:
  bool spontaneousMinimize = false;

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override {
    if (event->type() == QEvent::WindowStateChange && event->spontaneous()) {
      if (auto* widget = qobject_cast<QWidget*>(watched); widget != nullptr && widget->isMinimized()) {
        spontaneousMinimize = true;
      }
    }
    return false;
  }
};

// The title bar's minimize is the window manager's: it reaches the window as the platform's
// report of a new state, through QWindowSystemInterface (the offscreen platform reports the
// state a QWindow is set to the same way), never through QWidget::setWindowState.
TEST_F(FrmMainTest, MinimizingWithTheTitleBarSavesNothing) {
  frmMain& w = startRestored();
  w.txtDay(kDay)->setText("40");
  StateChangeWatcher watcher;
  w.installEventFilter(&watcher);
  w.windowHandle()->setWindowStates(Qt::WindowMinimized);
  ASSERT_TRUE(QTest::qWaitFor([&] { return watcher.spontaneousMinimize; }, 2000))
      << "the window system's report never came";
  w.Timer_Timer();
  EXPECT_TRUE(w.isMinimized());
  EXPECT_TRUE(store.writes.empty());
  EXPECT_EQ(store.commits, 0);
  EXPECT_EQ(w.txtDay(kDay)->text(), "40");
  w.removeEventFilter(&watcher);
}

TEST_F(FrmMainTest, ALogoutSaveWritesWhatASaveWritesAndLeavesTheFieldsAsTyped) {
  frmMain& w = startRestored();
  w.optCnt(1)->setChecked(true);
  w.txtDay(kDay)->setText("40");
  w.txtDay(kMonth)->setText("x");
  w.txtDay(kYear)->setFocus(Qt::TabFocusReason);
  QTest::keyClicks(w.txtDay(kYear), "20");  // half typed when the session ends
  requestCommitData();
  EXPECT_EQ(store.writes, (Writes{{"CountIn", "1"}, {"Day", "31"}, {"Month", "1"}, {"Year", "1980"}, {"Hours", "0"}, {"Min", "0"}}));
  EXPECT_EQ(store.commits, 1);
  EXPECT_EQ(fieldTexts(), (std::array<std::string, kFieldCount>{"40", "x", "20", "0", "0"})) << "the logout may be cancelled";
  QTest::keyClicks(w.txtDay(kYear), "31");
  EXPECT_EQ(w.txtDay(kYear)->text(), "2031") << "typing goes on where it stopped";

  const Writes atLogout = store.writes;
  w.txtDay(kYear)->setText("20");
  store = FakeStore{};
  w.cmdMin()->click();
  EXPECT_EQ(store.writes, atLogout) << "the same save as Minimize";
  EXPECT_EQ(w.txtDay(kYear)->text(), "1980") << "which shows what it saved";
}

TEST_F(FrmMainTest, StoredValuesShowAsStoredAndAreClampedAtTheNextSave) {
  store.values = {{"CountIn", "4"}, {"Day", "07"}, {"Month", "12"}, {"Year", "1999"}, {"Hours", "0"}, {"Min", "75"}};
  frmMain& w = start();
  EXPECT_EQ(selectedOption(), 4) << "selecting the stored mode deselects Days";
  EXPECT_EQ(fieldTexts(), (std::array<std::string, kFieldCount>{"7", "12", "1999", "0", "75"}));
  w.cmdMin()->click();
  EXPECT_EQ(store.values["Min"], "59");
  EXPECT_EQ(store.values["Day"], "7");
}

TEST_F(FrmMainTest, HostileStoredValuesTakeTheDefaults) {
  store.values = {{"CountIn", "9"}, {"Day", "x"}, {"Month", ""}, {"Year", "99999"}, {"Hours", "\xff"}, {"Min", "1.5"}};
  frmMain& w = start();
  EXPECT_EQ(selectedOption(), 2);
  EXPECT_EQ(fieldTexts(), (std::array<std::string, kFieldCount>{"1", "1", "2000", "0", "0"}));
  EXPECT_EQ(w.windowTitle(), "29");
}

TEST_F(FrmMainTest, TheNewYearIsGreetedInItsFirstSecondOnly) {
  clock.moment = toLocalSeconds({2026, 12, 31, 23, 59, 59});
  frmMain& w = start();
  EXPECT_TRUE(greetingBoxes().empty());

  clock.moment += 1;
  w.Timer_Timer();
  w.Timer_Timer();  // a second run in the same second, as a press of "&Minimize" makes
  const auto boxes = greetingBoxes();
  ASSERT_EQ(boxes.size(), 1u) << "one box, never stacked";
  EXPECT_EQ(boxes[0]->text(), "Happy Newyear !!");
  EXPECT_EQ(boxes[0]->windowTitle(), "Quillmere");
  EXPECT_EQ(boxes[0]->icon(), QMessageBox::Warning);
  EXPECT_EQ(boxes[0]->standardButtons(), QMessageBox::Ok);
  EXPECT_TRUE(boxes[0]->isModal());

  clock.moment += 1;
  w.Timer_Timer();
  EXPECT_EQ(w.windowTitle(), "-236,688") << "the figure goes on while the box is open";
  QTest::keyClick(boxes[0], Qt::Key_Enter);
  QApplication::processEvents();
  w.Timer_Timer();
  EXPECT_TRUE(greetingBoxes().empty()) << "00:00:01 greets no more";
}

TEST_F(FrmMainTest, TabVisitsTheModeGroupTheFieldsAndTheButtonsAndSelectsFieldText) {
  frmMain& w = startRestored();
  w.optCnt(2)->setFocus();
  const std::vector<QWidget*> expected = {w.txtDay(0), w.txtDay(1), w.txtDay(2), w.txtDay(3),
                                          w.txtDay(4), w.cmdMin(),  w.cmdExit(), w.optCnt(2)};
  for (QWidget* next : expected) {
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
    ASSERT_EQ(QApplication::focusWidget(), next) << next->objectName().toStdString();
    if (auto* field = qobject_cast<QLineEdit*>(next); field && field != w.txtPreview()) {
      EXPECT_EQ(field->selectedText(), field->text());
    }
  }
}

// Tab and Shift+Tab select a field's whole text by themselves; a click and the program's
// setFocus() do not, and a click places the caret after the focus has moved.
TEST_F(FrmMainTest, FocusMovedToAFieldSelectsItsFirst255Characters) {
  struct Way {
    const char* name;
    std::function<void(frmMain&, QLineEdit*)> reach;
  };
  const Way ways[] = {
      {"Tab", [](frmMain& w, QLineEdit*) { QTest::keyClick(w.txtDay(kMonth), Qt::Key_Tab); }},
      {"Shift+Tab",
       [](frmMain& w, QLineEdit*) {
         w.txtDay(kHours)->setFocus(Qt::TabFocusReason);
         QTest::keyClick(w.txtDay(kHours), Qt::Key_Tab, Qt::ShiftModifier);
       }},
      {"click", [](frmMain&, QLineEdit* field) { QTest::mouseClick(field, Qt::LeftButton); }},
      {"click near the end",
       [](frmMain&, QLineEdit* field) {
         QTest::mouseClick(field, Qt::LeftButton, {}, QPoint(field->width() - 4, field->height() / 2));
       }},
      {"setFocus()", [](frmMain&, QLineEdit* field) { field->setFocus(); }},
  };
  const QString texts[] = {QStringLiteral("2000"), QString(300, u'7')};
  for (const Way& way : ways) {
    for (const QString& text : texts) {
      SCOPED_TRACE(std::string(way.name) + " over " + std::to_string(text.size()) + " characters");
      store = FakeStore{};
      frmMain& w = startRestored();
      QLineEdit* field = w.txtDay(kYear);
      field->setText(text);
      w.txtDay(kMonth)->setFocus(Qt::TabFocusReason);
      way.reach(w, field);
      ASSERT_EQ(QApplication::focusWidget(), field);
      EXPECT_EQ(field->selectionStart(), 0);
      EXPECT_EQ(field->selectedText(), text.left(255));
    }
  }
}

// Focus that comes back to a field without moving within the window leaves the user's
// caret and selection alone, so the next key goes on with what was being typed.
TEST_F(FrmMainTest, FocusThatComesBackKeepsTheCaretAndTheSelection) {
  struct Way {
    const char* name;
    std::function<void(frmMain&, QLineEdit*)> comeBack;
    const char* selected;  // after coming back
    const char* typed;     // "1" typed then
  };
  const Way ways[] = {
      {"window re-activated", [](frmMain& w, QLineEdit*) { reactivate(w); }, "0", "21"},
      {"minimized and restored", [](frmMain& w, QLineEdit*) { minimizeAndRestore(w); }, "0", "21"},
      {"context menu closed", [](frmMain&, QLineEdit* field) { openAndCloseContextMenu(field); }, "0", "21"},
      {"click into the field that has the focus",
       [](frmMain&, QLineEdit* field) { QTest::mouseClick(field, Qt::LeftButton, {}, QPoint(field->width() - 4, field->height() / 2)); },
       "", "201"},
  };
  for (const Way& way : ways) {
    SCOPED_TRACE(way.name);
    store = FakeStore{};
    frmMain& w = startRestored();
    QLineEdit* field = w.txtDay(kYear);
    w.txtDay(kMonth)->setFocus(Qt::TabFocusReason);
    QTest::keyClick(w.txtDay(kMonth), Qt::Key_Tab);
    ASSERT_EQ(QApplication::focusWidget(), field);
    QTest::keyClicks(field, "20");
    QTest::keyClick(field, Qt::Key_Left, Qt::ShiftModifier);
    ASSERT_EQ(field->selectedText(), "0");
    way.comeBack(w, field);
    ASSERT_EQ(QApplication::focusWidget(), field);
    EXPECT_EQ(field->selectedText(), way.selected);
    QTest::keyClicks(field, "1");
    EXPECT_EQ(field->text(), way.typed);
  }
}

TEST_F(FrmMainTest, APressAndDragIntoAFieldKeepsTheUsersOwnSelection) {
  frmMain& w = startRestored();
  QLineEdit* field = w.txtDay(kYear);
  field->setText("2000");
  w.txtDay(kMonth)->setFocus(Qt::TabFocusReason);
  field->setCursorPosition(2);
  const QPoint middle = field->inputMethodQuery(Qt::ImCursorRectangle).toRect().center();  // after "20"
  const QPoint end(field->width() - 4, middle.y());  // past the last digit
  QTest::mousePress(field, Qt::LeftButton, {}, end);
  ASSERT_EQ(QApplication::focusWidget(), field);
  QTest::mouseMove(field, middle);
  QTest::mouseRelease(field, Qt::LeftButton, {}, middle);
  EXPECT_EQ(field->selectedText(), "00");
}

TEST_F(FrmMainTest, TheModeGroupsStopIsTheSelectedMode) {
  store.values = {{"CountIn", "3"}};
  frmMain& w = startRestored();
  EXPECT_EQ(QApplication::focusWidget(), w.optCnt(3)) << "on restoring";
  w.txtDay(kDay)->setFocus(Qt::TabFocusReason);
  QTest::keyClick(w.txtDay(kDay), Qt::Key_Tab, Qt::ShiftModifier);
  EXPECT_EQ(QApplication::focusWidget(), w.optCnt(3)) << "back from the day";
  w.cmdExit()->setFocus(Qt::TabFocusReason);
  QTest::keyClick(w.cmdExit(), Qt::Key_Tab);
  ASSERT_EQ(QApplication::focusWidget(), w.optCnt(3)) << "on from Exit";
  QTest::keyClick(w.optCnt(3), Qt::Key_Down);
  EXPECT_EQ(selectedOption(), 4);
}

// The focus may rest on an option that is no longer selected, left there when the program
// selected another mode. Whichever way it comes back into the group, it lands on the
// selected option, where the arrow keys change the mode.
TEST_F(FrmMainTest, TheFocusEntersTheModeGroupAtTheSelectedMode) {
  struct Way {
    const char* name;
    std::function<void(frmMain&)> leaveAndComeBack;
  };
  const Way ways[] = {
      {"window re-activated", [](frmMain& w) { reactivate(w); }},
      {"minimized and restored", [](frmMain& w) { minimizeAndRestore(w); }},
      {"Shift+Tab away, Tab back",
       [](frmMain&) {
         QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab, Qt::ShiftModifier);
         QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
       }},
  };
  for (const Way& way : ways) {
    SCOPED_TRACE(way.name);
    frmMain& w = startRestored();
    ASSERT_EQ(QApplication::focusWidget(), w.optCnt(2));
    w.optCnt(4)->setChecked(true);
    ASSERT_EQ(QApplication::focusWidget(), w.optCnt(2)) << "the focus stays on an option no longer selected";
    way.leaveAndComeBack(w);
    EXPECT_EQ(QApplication::focusWidget(), w.optCnt(4));
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Up);
    EXPECT_EQ(selectedOption(), 3) << "the arrow keys change the mode from the first press";
  }
}

TEST_F(FrmMainTest, TypingReplacesTheSelectedFieldAndEnterPressesNothing) {
  frmMain& w = startRestored();
  w.txtDay(kMinutes)->setFocus(Qt::TabFocusReason);
  QTest::keyClick(w.txtDay(kMinutes), Qt::Key_Tab, Qt::ShiftModifier);
  ASSERT_EQ(QApplication::focusWidget(), w.txtDay(kHours));
  QTest::keyClicks(w.txtDay(kHours), "17");
  QTest::keyClick(w.txtDay(kHours), Qt::Key_Return);
  EXPECT_EQ(w.txtDay(kHours)->text(), "17");
  EXPECT_FALSE(w.isMinimized());
  EXPECT_TRUE(w.isVisible());
  EXPECT_TRUE(store.writes.empty());
}

TEST_F(FrmMainTest, ThePreviewCannotBeEditedAndArrowKeysMoveWithinTheModeGroup) {
  frmMain& w = startRestored();
  w.txtPreview()->setFocus();
  QTest::keyClicks(w.txtPreview(), "123");
  EXPECT_EQ(w.txtPreview()->text(), "29");

  w.optCnt(2)->setFocus();
  QTest::keyClick(w.optCnt(2), Qt::Key_Down);
  EXPECT_EQ(selectedOption(), 3);
  QTest::keyClick(QApplication::focusWidget(), Qt::Key_Up);
  QTest::keyClick(QApplication::focusWidget(), Qt::Key_Up);
  EXPECT_EQ(selectedOption(), 1);
}

TEST_F(FrmMainTest, EveryCaptionAndFieldFitsItsControl) {
  frmMain& w = start();
  // The widest texts the fields and the preview hold in use.
  w.txtDay(kYear)->setText("2100");
  for (int i : {kDay, kMonth, kHours, kMinutes}) w.txtDay(i)->setText("28");
  w.txtPreview()->setText("-44,286 23:59:59");
  for (QWidget* control : w.findChildren<QWidget*>()) {
    const std::string name = control->objectName().toStdString();
    if (name.empty() || name.starts_with("qt_")) continue;
    SCOPED_TRACE(name);
    if (auto* edit = qobject_cast<QLineEdit*>(control)) {
      const int room = edit->contentsRect().width() - edit->textMargins().left() - edit->textMargins().right() - 2 * 2;
      EXPECT_LE(edit->fontMetrics().horizontalAdvance(edit->text()), room);
      EXPECT_GE(edit->height(), edit->sizeHint().height());
    } else if (auto* frame = qobject_cast<QGroupBox*>(control)) {
      EXPECT_LE(frame->minimumSizeHint().width(), frame->width());
    } else {
      EXPECT_LE(control->sizeHint().width(), control->width());
      EXPECT_LE(control->sizeHint().height(), control->height());
    }
  }
  EXPECT_EQ(w.minimumSize(), w.maximumSize()) << "fixed size";
  EXPECT_FALSE(w.windowFlags() & Qt::WindowMaximizeButtonHint);
}

TEST_F(FrmMainTest, TheWindowIconIsTheStopwatchAtTaskbarSizes) {
  const QIcon icon = start().windowIcon();
  EXPECT_EQ(icon.availableSizes(), (QList<QSize>{{16, 16}, {32, 32}, {48, 48}}));
  const QImage image = icon.pixmap(32).toImage();
  EXPECT_EQ(qAlpha(image.pixel(0, 31)), 0) << "a transparent corner";
  EXPECT_EQ(qAlpha(image.pixel(16, 18)), 255) << "an opaque face";
}

TEST_F(FrmMainTest, ControlsKeepTheTablesAlignments) {
  frmMain& w = start();
  const auto right = [](const QWidget* c) { return c->mapTo(c->window(), QPoint(c->width(), 0)).x(); };
  EXPECT_EQ(right(w.cmdMin()), right(w.txtPreview()));
  EXPECT_EQ(right(w.cmdMin()), right(w.findChild<QGroupBox*>("fraUntil")));
  for (int i = 0; i < kFieldCount; ++i) {
    const auto* label = w.findChild<QLabel*>(QStringLiteral("Label%1").arg(i + 1));
    EXPECT_EQ(label->x(), w.txtDay(i)->x());
    EXPECT_EQ(label->buddy(), w.txtDay(i));
    EXPECT_EQ(w.findChild<QLineEdit*>(QStringLiteral("txtDay(%1)").arg(i)), w.txtDay(i));
  }
}

// Whether the control shows its present text whole at the given size.
bool showsItsText(QWidget* control, QSize size) {
  if (auto* edit = qobject_cast<QLineEdit*>(control)) {
    // Inside its frame QLineEdit keeps 2 px on each side, and the cursor takes 1 more.
    const int frame = edit->style()->pixelMetric(QStyle::PM_DefaultFrameWidth, nullptr, edit);
    const QMargins margins = edit->textMargins();
    const int room = size.width() - 2 * frame - margins.left() - margins.right() - 2 * 2 - 1;
    return edit->fontMetrics().horizontalAdvance(edit->text()) <= room && size.height() >= edit->sizeHint().height();
  }
  if (auto* frame = qobject_cast<QGroupBox*>(control)) return frame->minimumSizeHint().width() <= size.width();
  return control->sizeHint().width() <= size.width() && control->sizeHint().height() <= size.height();
}

// The layout is the table scaled evenly, by the smallest scale at which every control shows
// the widest text it is ever given: the largest value of each field and the widest figure,
// that of the 121 years between the earliest and the latest target, in any mode.
//
// The default font may fit the table unscaled, where "just enough" cannot be seen: the rows
// use fonts large enough to need a scale above 1.
class LayoutTest : public FrmMainTest, public ::testing::WithParamInterface<int> {
 protected:
  void SetUp() override {
    QFont font = QApplication::font();
    font.setPointSize(GetParam());
    QApplication::setFont(font);
  }
  void TearDown() override {
    FrmMainTest::TearDown();
    QApplication::setFont(savedFont_);
  }

 private:
  QFont savedFont_ = QApplication::font();
};

TEST_P(LayoutTest, TheLayoutIsTheTableScaledJustEnoughForTheWidestTexts) {
  frmMain& w = start();
  const double scale = w.layoutScale();
  ASSERT_GT(scale, 1.0) << "the font of " << GetParam() << " pt fits the table unscaled";
  for (int i = 0; i < kFieldCount; ++i) {
    w.txtDay(i)->setText(QString::number(kFieldLimits[static_cast<std::size_t>(i)].highest));
  }
  QString widest;
  for (const char* figure : {"-44,286", "-44,286 00:00:00", "-1,062,864", "-1,062,864:00:00", "-3,826,310,400"}) {
    if (w.txtPreview()->fontMetrics().horizontalAdvance(figure) > w.txtPreview()->fontMetrics().horizontalAdvance(widest)) {
      widest = figure;
    }
  }
  w.txtPreview()->setText(widest);

  const auto placeAt = [](const ControlSpec& entry, double by) {
    const auto px = [by](int twips) { return static_cast<int>(std::lround(twips * by / kTwipsPerPixel)); };
    return QRect(QPoint(px(entry.left), px(entry.top)), QPoint(px(entry.left + entry.width) - 1, px(entry.top + entry.height) - 1));
  };
  const double smaller = scale * 0.98;
  bool clipsWhenSmaller = false;
  for (const ControlSpec& entry : kLayout) {
    QString name = QString::fromUtf8(entry.name.data(), static_cast<qsizetype>(entry.name.size()));
    if (entry.index >= 0) name += QStringLiteral("(%1)").arg(entry.index);
    SCOPED_TRACE(name.toStdString());
    auto* control = w.findChild<QWidget*>(name);
    ASSERT_TRUE(control);
    EXPECT_EQ(control->geometry(), placeAt(entry, scale)) << "the table's place times " << scale;
    EXPECT_TRUE(showsItsText(control, control->size()));
    if (!showsItsText(control, placeAt(entry, smaller).size())) clipsWhenSmaller = true;
  }
  EXPECT_EQ(w.size(), QSize(static_cast<int>(std::lround(kClientWidth * scale / kTwipsPerPixel)),
                            static_cast<int>(std::lround(kClientHeight * scale / kTwipsPerPixel))));
  EXPECT_TRUE(clipsWhenSmaller) << "a scale 2 % smaller would do as well: " << scale;
}

INSTANTIATE_TEST_SUITE_P(FrmMain, LayoutTest, ::testing::Values(14, 20),
                         [](const ::testing::TestParamInfo<int>& row) { return std::to_string(row.param) + "pt"; });

}  // namespace
}  // namespace pellorin::ui
