// A countdown written the obvious way, as a yardstick: a free-running 1000 ms QTimer with
// the default (coarse) precision writes the seconds left until 1 January 2000 00:00 local
// time (negative, since that moment is past) into the title of a minimized window.
//
// Such a timer keeps whatever phase it started with relative to the wall clock's whole
// seconds, and may fire up to 5 % early or late, so its title changes at an arbitrary,
// drifting point within each second and now and then skips a figure or shows one twice.
#include <QApplication>
#include <QDate>
#include <QDateTime>
#include <QLocale>
#include <QTime>
#include <QTimer>
#include <QWidget>

int main(int argc, char* argv[]) {
  QApplication app(argc, argv);
  const qint64 target = QDateTime(QDate(2000, 1, 1), QTime(0, 0)).toSecsSinceEpoch();

  QWidget window;
  window.setFixedSize(320, 120);  // sized before it is shown, so it maps iconic
  const auto tick = [&window, target] {
    window.setWindowTitle(QLocale().toString(target - QDateTime::currentSecsSinceEpoch()));
  };
  tick();

  QTimer timer;
  QObject::connect(&timer, &QTimer::timeout, &window, tick);
  timer.start(1000);
  window.showMinimized();
  return QApplication::exec();
}
