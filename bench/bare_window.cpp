// The toolkit's floor: a Qt Widgets window that does nothing but show itself minimized.
// Whatever Pellorin costs above this window is Pellorin's own.
#include <QApplication>
#include <QWidget>

int main(int argc, char* argv[]) {
  QApplication app(argc, argv);
  QWidget window;
  window.setFixedSize(320, 120);  // sized before it is shown, so it maps iconic
  window.setWindowTitle(QStringLiteral("bare window"));
  window.showMinimized();
  return QApplication::exec();
}
