// Collects what one of the program's logging categories says while a capture lives, that
// category switched on as QT_LOGGING_RULES="<category>.debug=true" would. Messages may come
// from any thread (a later copy asks from one of its own); other categories' messages go
// on as before.
#pragma once

#include <mutex>

#include <QByteArray>
#include <QLoggingCategory>
#include <QString>
#include <QStringList>

namespace pellorin::tests {

class LogCapture {
 public:
  explicit LogCapture(const char* category) {
    State& state = shared();
    const std::lock_guard<std::mutex> lock(state.mutex);
    state.category = category;
    state.lines.clear();
    state.previous = qInstallMessageHandler(&LogCapture::take);
    QLoggingCategory::setFilterRules(QString::fromLatin1(category) + QStringLiteral(".debug=true"));
  }
  ~LogCapture() {
    QLoggingCategory::setFilterRules(QString());
    qInstallMessageHandler(shared().previous);
  }
  LogCapture(const LogCapture&) = delete;
  LogCapture& operator=(const LogCapture&) = delete;

  QString text() const {
    State& state = shared();
    const std::lock_guard<std::mutex> lock(state.mutex);
    return state.lines.join(u'\n');
  }

 private:
  struct State {
    std::mutex mutex;
    QByteArray category;
    QStringList lines;
    QtMessageHandler previous = nullptr;
  };

  static State& shared() {
    static State state;
    return state;
  }

  static void take(QtMsgType type, const QMessageLogContext& context, const QString& text) {
    State& state = shared();
    std::unique_lock<std::mutex> lock(state.mutex);
    if (context.category != nullptr && state.category == context.category) {
      state.lines.append(text);
      return;
    }
    const QtMessageHandler previous = state.previous;
    lock.unlock();
    if (previous != nullptr) previous(type, context, text);
  }
};

// True when no rule of the environment switches the program's categories on, as in a
// user's session; the categories' own thresholds then decide.
inline bool noLoggingRulesSet() { return !qEnvironmentVariableIsSet("QT_LOGGING_RULES"); }

}  // namespace pellorin::tests
