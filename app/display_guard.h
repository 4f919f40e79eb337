#pragma once

#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <string>
#include <vector>

#include <QString>
#include <QtGlobal>

namespace pellorin::app {

// Where no platform can open a display, the toolkit ends the program with qFatal, which
// aborts and dumps core, after several lines of its own on plugins. While QApplication is
// being made, its messages are therefore held back: on success they go out as usual, on a
// fatal one a single line says what is wrong and the program exits with status 1.
class DisplayGuard {
 public:
  explicit DisplayGuard(std::string platform) {
    const std::lock_guard<std::mutex> lock(mutex_);
    platform_ = std::move(platform);
    holding_ = true;
    previous_ = qInstallMessageHandler(&DisplayGuard::hold);
  }
  ~DisplayGuard() {
    std::vector<Held> held;
    {
      const std::lock_guard<std::mutex> lock(mutex_);
      holding_ = false;
      held.swap(held_);
    }
    qInstallMessageHandler(previous_);
    for (const Held& message : held) {
      const QMessageLogContext context(message.file.c_str(), message.line, message.function.c_str(),
                                       message.category.c_str());
      pass(message.type, context, message.text);
    }
  }
  DisplayGuard(const DisplayGuard&) = delete;
  DisplayGuard& operator=(const DisplayGuard&) = delete;

 private:
  struct Held {
    QtMsgType type;
    std::string file, function, category;
    int line;
    QString text;
  };

  static void hold(QtMsgType type, const QMessageLogContext& context, const QString& text) {
    std::unique_lock<std::mutex> lock(mutex_);
    if (type == QtFatalMsg && holding_) {
      const std::string line = "pellorin: cannot open a display (platform " + platformName() +
                               ", DISPLAY=" + variable("DISPLAY") + ", WAYLAND_DISPLAY=" +
                               variable("WAYLAND_DISPLAY") + ")\n";
      const ssize_t written = ::write(STDERR_FILENO, line.data(), line.size());
      static_cast<void>(written);  // nothing is left to tell if even this fails
      ::_exit(1);
    }
    if (!holding_) {  // a thread that logs as the guard ends
      lock.unlock();
      pass(type, context, text);
      return;
    }
    held_.push_back({type, context.file ? context.file : "", context.function ? context.function : "",
                     context.category ? context.category : "", context.line, text});
  }

  static void pass(QtMsgType type, const QMessageLogContext& context, const QString& text) {
    if (previous_ != nullptr) previous_(type, context, text);
    else std::fprintf(stderr, "%s\n", qPrintable(text));
  }

  static std::string variable(const char* name) {
    const char* value = std::getenv(name);
    return value != nullptr ? std::string(value) : std::string("unset");
  }

  static std::string platformName() {
    if (!platform_.empty()) return platform_;
    const char* chosen = std::getenv("QT_QPA_PLATFORM");
    return chosen != nullptr ? chosen : "default";
  }

  static inline std::mutex mutex_;
  static inline bool holding_ = false;
  static inline std::string platform_;
  static inline QtMessageHandler previous_ = nullptr;
  static inline std::vector<Held> held_;
};

}  // namespace pellorin::app
