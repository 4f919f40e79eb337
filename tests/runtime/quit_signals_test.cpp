// The quit on SIGTERM, SIGINT and SIGHUP. Each case runs in a child of its own: the
// handlers stay in a process for good, and a handler that blocks freezes it.
#include "runtime/quit_signals.h"

#include <cerrno>
#include <csignal>
#include <functional>

#include <QCoreApplication>
#include <QTimer>

#include <gtest/gtest.h>

#include "tests/runtime/in_child.h"

namespace pellorin {
namespace {

using namespace std::chrono_literals;

constexpr int kQuit = 0;    // the event loop ended through the quit
constexpr int kRanOn = 40;  // it still ran a while after the signal
constexpr int kErrnoChanged = 41;
constexpr auto kLimit = 10s;  // far beyond a start and a quit: longer is a hang

// In the child: the application with the handlers, `afterStart` run before its event loop
// and the loop given a moment to quit. The exit status tells how it ended.
int runApplication(const std::function<int()>& afterStart) {
  int argc = 1;
  char name[] = "runtime_tests";
  char* argv[] = {name, nullptr};
  QCoreApplication app(argc, argv);
  quitOnTerminationSignals();
  if (const int early = afterStart(); early != kQuit) return early;
  QTimer::singleShot(300ms, [] { QCoreApplication::exit(kRanOn); });
  return QCoreApplication::exec();
}

struct StartRow {
  const char* name;
  int ignoredAtStart;  // 0: none
  int raised;
  bool quits;
};

void PrintTo(const StartRow& row, std::ostream* out) { *out << row.name; }

const StartRow kStartRows[] = {
    {"TermQuits", 0, SIGTERM, true},
    {"IntQuits", 0, SIGINT, true},
    {"HupQuits", 0, SIGHUP, true},
    // nohup: closing the terminal must not end the program.
    {"HupIgnoredByNohupStaysIgnored", SIGHUP, SIGHUP, false},
    // A shell without job control starts `pellorin &` with SIGINT ignored.
    {"IntIgnoredAtStartStaysIgnored", SIGINT, SIGINT, false},
    {"TermIgnoredAtStartStaysIgnored", SIGTERM, SIGTERM, false},
    {"TermStillQuitsWhenHupWasIgnored", SIGHUP, SIGTERM, true},
};

class SignalAtStartTest : public ::testing::TestWithParam<StartRow> {};

TEST_P(SignalAtStartTest, QuitsUnlessTheSignalWasIgnoredWhenTheProgramStarted) {
  const StartRow& row = GetParam();
  const auto status = tests::runInChild(
      [&row] {
        if (row.ignoredAtStart != 0) std::signal(row.ignoredAtStart, SIG_IGN);
        return runApplication([&row] { return std::raise(row.raised) == 0 ? kQuit : 1; });
      },
      kLimit);
  ASSERT_TRUE(status) << "hung";
  EXPECT_EQ(*status, row.quits ? kQuit : kRanOn);
}

INSTANTIATE_TEST_SUITE_P(QuitSignals, SignalAtStartTest, ::testing::ValuesIn(kStartRows),
                         [](const ::testing::TestParamInfo<StartRow>& row) { return std::string(row.param.name); });

// Signals that come before the event loop reads any (or after it has quit, when nobody
// reads them at all) fill the socket the handler writes to; far more than it holds.
void flood() {
  for (int i = 0; i < 20'000; ++i) std::raise(SIGTERM);
}

TEST(QuitSignals, AFloodOfSignalsDoesNotBlockTheHandlerAndStillQuits) {
  const auto status = tests::runInChild([] { return runApplication([] { return flood(), kQuit; }); }, kLimit);
  ASSERT_TRUE(status) << "hung in the signal handler";
  EXPECT_EQ(*status, kQuit);
}

// The handler runs between any two instructions, also between a failing call and the
// look at its errno.
TEST(QuitSignals, TheHandlerLeavesErrnoAsItFoundItEvenWhenItsWriteFails) {
  const auto status = tests::runInChild(
      [] {
        return runApplication([] {
          flood();
          errno = EDOM;
          std::raise(SIGTERM);
          return errno == EDOM ? kQuit : kErrnoChanged;
        });
      },
      kLimit);
  ASSERT_TRUE(status) << "hung in the signal handler";
  EXPECT_EQ(*status, kQuit);
}

}  // namespace
}  // namespace pellorin
