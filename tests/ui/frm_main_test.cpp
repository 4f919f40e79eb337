#include "ui/frm_main.h"

#include <QApplication>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>
#include <QRadioButton>
#include <QTest>
#include <QTimer>
#include <QWindow>

#include <gtest/gtest.h>

#include "tests/core/fakes.h"
#include "ui/layout.h"

QT_BEGIN_NAMESPACE
// Readable QStrings in failure messages.
inline void PrintTo(const QString& text, std::ostream* os) { *os << '"' << text.toStdString() << '"'; }
QT_END_NAMESPACE

namespace pellorin::ui {
namespace {

using pellorin::testing::FakeStore;
using Writes = std::vector<std::pair<std::string, std::string>>;

class FakeClock final : public Clock {
 public:
  LocalSeconds moment = toLocalSeconds({1999, 12, 30, 18, 30, 15});
  LocalSeconds now() const override { return moment; }
  std::chrono::milliseconds untilNextSecond() const override { return std::chrono::milliseconds(1000); }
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

class FrmMainTest : public ::testing::Test {
 protected:
  FakeClock clock;
  FakeStore store;
  std::unique_ptr<frmMain> window;

  void TearDown() override {
    window.reset();
    for (QWidget* w : QApplication::topLevelWidgets()) {
      if (qobject_cast<QMessageBox*>(w)) delete w;
    }
  }

  frmMain& start() {
    window = std::make_unique<frmMain>(
        Services{&clock, [this] { return std::make_unique<StoreRef>(store); }, ","});
    window->show();
    return *window;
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
  EXPECT_EQ(selectedOption(), 2);
  EXPECT_EQ(fieldTexts(), (std::array<std::string, kFieldCount>{"1", "1", "2000", "0", "0"}));
  EXPECT_EQ(w.windowTitle(), "29");
  EXPECT_TRUE(w.txtPreview()->text().isEmpty());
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

// The window manager, not the program, puts the window in the normal state: as its
// answer to the first map, or as a person's restore from the taskbar.
void windowManagerShowsNormal(frmMain& w) {
  w.windowHandle()->setWindowStates(Qt::WindowNoState);
  QCoreApplication::processEvents();  // and the window's answer, queued
  QCoreApplication::processEvents();
}

struct FirstNormalCase {
  const char* name;
  const char* desktop;  // XDG_CURRENT_DESKTOP
  int afterMs;          // from the start to the window manager's normal state
  bool minimizedAgain;
};

class FirstNormalTest : public FrmMainTest, public ::testing::WithParamInterface<FirstNormalCase> {
 protected:
  void SetUp() override { qputenv("XDG_CURRENT_DESKTOP", GetParam().desktop); }
  void TearDown() override {
    FrmMainTest::TearDown();
    qunsetenv("XDG_CURRENT_DESKTOP");
  }
};

// GNOME Shell answers the first map normal, even to a window that asked to start minimized;
// other window managers answer iconic, and their first normal state is a person's restore.
TEST_P(FirstNormalTest, OnlyGnomeShellsFirstAnswerIsMinimizedAgain) {
  const FirstNormalCase& row = GetParam();
  frmMain& w = start();
  const QString figure = w.windowTitle();
  if (row.afterMs > 0) QTest::qWait(row.afterMs);
  windowManagerShowsNormal(w);
  EXPECT_EQ(w.isMinimized(), row.minimizedAgain);
  // Built at once either way: GNOME Shell minimizes a window again that changes its size
  // as the person restores it.
  EXPECT_TRUE(w.panelBuilt());
  w.Timer_Timer();
  EXPECT_EQ(w.windowTitle(), row.minimizedAgain ? figure : QStringLiteral("Pellorin Settings"));
  if (!row.minimizedAgain) return;

  windowManagerShowsNormal(w);
  EXPECT_FALSE(w.isMinimized()) << "the person's restore after the first answer was undone";
  EXPECT_TRUE(w.panelBuilt());
}

INSTANTIATE_TEST_SUITE_P(
    Desktops, FirstNormalTest,
    ::testing::Values(FirstNormalCase{"Gnome", "GNOME", 0, true},
                      FirstNormalCase{"UbuntuGnome", "ubuntu:GNOME", 0, true},
                      FirstNormalCase{"GnomeLongAfterTheStart", "GNOME", 3500, false},
                      FirstNormalCase{"Xfce", "XFCE", 0, false},
                      FirstNormalCase{"NoDesktopNamed", "", 0, false}),
    [](const ::testing::TestParamInfo<FirstNormalCase>& row) { return std::string(row.param.name); });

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
  }
}

TEST_F(FrmMainTest, MinimizingWithTheTitleBarSavesNothing) {
  frmMain& w = startRestored();
  w.txtDay(kDay)->setText("40");
  w.setWindowState(Qt::WindowMinimized);
  w.Timer_Timer();
  EXPECT_TRUE(store.writes.empty());
  EXPECT_EQ(w.txtDay(kDay)->text(), "40");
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
  EXPECT_GE(w.layoutScale(), 1.0);
}

}  // namespace
}  // namespace pellorin::ui
