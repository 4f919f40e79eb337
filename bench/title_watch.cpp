// title_watch: starts one program under the X server in $DISPLAY and reports what a user
// of a minimized countdown would care about, for that run:
//
//   - start-up: from just before exec to the program's window being created, to its first
//     title that holds a figure, to its first MapNotify and to the window manager taking it
//     (the first WM_STATE);
//   - every change of the window's title (_NET_WM_NAME, or WM_NAME when the window has no
//     _NET_WM_NAME), stamped with CLOCK_REALTIME the moment the event is read off the
//     connection; its lateness is the time since the last whole second of that clock;
//   - the resident set after the settling time, and the CPU time and context switches of
//     all the program's threads over the measured window, from /proc.
//
// The watcher selects SubstructureNotify on the root window before it starts the program,
// so it sees the program's top-level windows being created and can select PropertyChange
// and StructureNotify on each; a window belongs to the program when its _NET_WM_PID is the
// child's pid. The program's window is the one the window manager manages (WM_STATE).
//
// A figure is a whole number, optionally signed, optionally grouped by thousands with any
// one separator ("-763,811,130", "-763811130"). In the measured window [S0, S0 + N), one
// whole second per second of the run, a second is
//   exact    when its first title change arrives within the lateness limit and shows the
//            figure that belongs to that second,
//   skipped  when no title change arrives in it,
//   doubled  when two or more arrive in it;
// a change that shows the figure already shown counts as doubled too. The figure that
// belongs to a second is the one that keeps figure + second constant (a countdown loses one
// per second); the most common constant over the run is taken as the true one.
//
// Output: key=value lines on stdout, for bench/run to read; with --log, one line per title
// change.
#include <xcb/xcb.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <cinttypes>
#include <cmath>
#include <csignal>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <dirent.h>
#include <fstream>
#include <map>
#include <memory>
#include <optional>
#include <poll.h>
#include <spawn.h>
#include <sstream>
#include <string>
#include <string_view>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

extern char** environ;

namespace {

constexpr std::int64_t kNsPerSecond = 1'000'000'000;
constexpr std::int64_t kNsPerMs = 1'000'000;

std::int64_t nowNs(clockid_t clock) {
  timespec ts{};
  clock_gettime(clock, &ts);
  return std::int64_t{ts.tv_sec} * kNsPerSecond + ts.tv_nsec;
}

struct Stamp {
  std::int64_t real;  // CLOCK_REALTIME: whole seconds and lateness
  std::int64_t mono;  // CLOCK_MONOTONIC: durations
};

Stamp now() { return {nowNs(CLOCK_REALTIME), nowNs(CLOCK_MONOTONIC)}; }

// ---- options -------------------------------------------------------------------------

// What --until waits for; all that is named must be seen.
struct Until {
  bool figure = false, map = false, managed = false;
  bool any() const { return figure || map || managed; }
};

struct Options {
  double seconds = 600;    // length of the measured window
  double settle = 10;      // from exec to the memory reading and the start of the window
  double limitMs = 20;     // a title change later than this after the second is late
  Until until;
  double timeout = 20;     // --until: give up after this long
  std::string logPath;
  std::vector<char*> command;
};

[[noreturn]] void usage() {
  std::fputs(
      "usage: title_watch [--seconds N] [--settle S] [--limit-ms MS] [--log FILE]\n"
      "                   [--until figure,map,managed [--timeout S]] -- PROGRAM [ARGS...]\n"
      "  Starts PROGRAM under $DISPLAY and reports its windows' start-up, title changes,\n"
      "  memory, CPU time and context switches as key=value lines.\n"
      "  --until figure,map,managed  stop once all that is named has been seen: the first\n"
      "      title holding a figure, the first MapNotify, the window manager taking the\n"
      "      window (its first WM_STATE). Some window managers (icewm) never map a window\n"
      "      that starts iconic.\n",
      stderr);
  std::exit(2);
}

double numberArg(const char* text) {
  char* end = nullptr;
  const double value = std::strtod(text, &end);
  if (end == text || *end != '\0' || !(value >= 0)) usage();
  return value;
}

Options parseOptions(int argc, char* argv[]) {
  Options o;
  int i = 1;
  for (; i < argc; ++i) {
    const std::string_view arg = argv[i];
    const auto next = [&]() -> const char* {
      if (i + 1 >= argc) usage();
      return argv[++i];
    };
    if (arg == "--") {
      ++i;
      break;
    }
    if (arg == "--seconds") {
      o.seconds = numberArg(next());
    } else if (arg == "--settle") {
      o.settle = numberArg(next());
    } else if (arg == "--limit-ms") {
      o.limitMs = numberArg(next());
    } else if (arg == "--timeout") {
      o.timeout = numberArg(next());
    } else if (arg == "--log") {
      o.logPath = next();
    } else if (arg == "--until") {
      std::string_view list = next();
      while (!list.empty()) {
        const auto comma = list.find(',');
        const std::string_view what = list.substr(0, comma);
        if (what == "figure") {
          o.until.figure = true;
        } else if (what == "map") {
          o.until.map = true;
        } else if (what == "managed") {
          o.until.managed = true;
        } else {
          usage();
        }
        list = comma == std::string_view::npos ? std::string_view{} : list.substr(comma + 1);
      }
    } else {
      usage();
    }
  }
  for (; i < argc; ++i) o.command.push_back(argv[i]);
  if (o.command.empty() || o.seconds < 1) usage();
  o.command.push_back(nullptr);
  return o;
}

// ---- figures ---------------------------------------------------------------------------

// The whole number a title shows, or nothing when the title is not a figure.
std::optional<std::int64_t> parseFigure(std::string_view title) {
  bool negative = false;
  if (!title.empty() && title.front() == '-') {
    negative = true;
    title.remove_prefix(1);
  }
  const auto isDigit = [](char c) { return c >= '0' && c <= '9'; };
  std::vector<std::string_view> groups;
  std::size_t pos = 0;
  std::string_view separator;
  while (pos < title.size()) {
    std::size_t end = pos;
    while (end < title.size() && isDigit(title[end])) ++end;
    if (end == pos) return std::nullopt;
    groups.push_back(title.substr(pos, end - pos));
    if (end == title.size()) break;
    std::size_t sepEnd = end;
    while (sepEnd < title.size() && !isDigit(title[sepEnd])) ++sepEnd;
    const std::string_view sep = title.substr(end, sepEnd - end);
    if (sep.size() > 4 || sepEnd == title.size()) return std::nullopt;  // one character, UTF-8
    if (!separator.empty() && sep != separator) return std::nullopt;
    separator = sep;
    pos = sepEnd;
  }
  if (groups.empty()) return std::nullopt;
  if (groups.size() > 1) {
    if (groups.front().size() > 3) return std::nullopt;
    for (std::size_t g = 1; g < groups.size(); ++g) {
      if (groups[g].size() != 3) return std::nullopt;
    }
  }
  std::string digits;
  for (const auto g : groups) digits += g;
  if (digits.size() > 18) return std::nullopt;
  std::int64_t value = 0;
  std::from_chars(digits.data(), digits.data() + digits.size(), value);
  return negative ? -value : value;
}

// ---- /proc -----------------------------------------------------------------------------

struct ThreadSample {
  std::string name;
  std::int64_t voluntary = 0;
  std::int64_t involuntary = 0;
  std::int64_t runNs = 0;  // schedstat: time on the CPU
};

struct ProcSample {
  Stamp at{};
  std::int64_t cpuTicks = 0;  // utime + stime of the whole process
  std::int64_t rssKb = 0;
  std::int64_t hwmKb = 0;
  std::map<int, ThreadSample> threads;
};

std::string readFile(const std::string& path) {
  std::ifstream in(path);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

std::int64_t statusField(const std::string& status, std::string_view key) {
  const auto at = status.find(std::string(key) + ":");
  if (at == std::string::npos) return 0;
  return std::strtoll(status.c_str() + at + key.size() + 1, nullptr, 10);
}

std::string statusText(const std::string& status, std::string_view key) {
  const auto at = status.find(std::string(key) + ":\t");
  if (at == std::string::npos) return {};
  const auto from = at + key.size() + 2;
  return status.substr(from, status.find('\n', from) - from);
}

ProcSample sampleProcess(pid_t pid) {
  ProcSample s;
  s.at = now();
  const std::string base = "/proc/" + std::to_string(pid);
  const std::string stat = readFile(base + "/stat");
  // Fields after the command name, which is in parentheses and may hold blanks.
  const auto close = stat.rfind(')');
  if (close != std::string::npos) {
    std::istringstream fields(stat.substr(close + 2));
    std::vector<std::string> f;
    for (std::string field; fields >> field;) f.push_back(field);
    if (f.size() > 12) s.cpuTicks = std::stoll(f[11]) + std::stoll(f[12]);  // utime, stime
  }
  const std::string status = readFile(base + "/status");
  s.rssKb = statusField(status, "VmRSS");
  s.hwmKb = statusField(status, "VmHWM");
  if (DIR* dir = opendir((base + "/task").c_str())) {
    while (const dirent* entry = readdir(dir)) {
      if (entry->d_name[0] == '.') continue;
      const std::string task = base + "/task/" + entry->d_name;
      const std::string taskStatus = readFile(task + "/status");
      if (taskStatus.empty()) continue;
      ThreadSample t;
      t.name = statusText(taskStatus, "Name");
      t.voluntary = statusField(taskStatus, "voluntary_ctxt_switches");
      t.involuntary = statusField(taskStatus, "nonvoluntary_ctxt_switches");
      t.runNs = std::strtoll(readFile(task + "/schedstat").c_str(), nullptr, 10);
      s.threads.emplace(std::atoi(entry->d_name), t);
    }
    closedir(dir);
  }
  return s;
}

// ---- X ---------------------------------------------------------------------------------

struct Atoms {
  xcb_atom_t netWmName, wmName, netWmPid, wmState, netWmState, netWmStateHidden;
};

xcb_atom_t intern(xcb_connection_t* c, const char* name) {
  const auto cookie = xcb_intern_atom(c, 0, static_cast<std::uint16_t>(std::strlen(name)), name);
  std::unique_ptr<xcb_intern_atom_reply_t, decltype(&std::free)> reply(
      xcb_intern_atom_reply(c, cookie, nullptr), &std::free);
  return reply ? reply->atom : xcb_atom_t{XCB_ATOM_NONE};
}

// The whole value of a property, or nothing when the window has no such property.
std::optional<std::string> readProperty(xcb_connection_t* c, xcb_window_t w, xcb_atom_t atom) {
  const auto cookie = xcb_get_property(c, 0, w, atom, XCB_GET_PROPERTY_TYPE_ANY, 0, 4096);
  std::unique_ptr<xcb_get_property_reply_t, decltype(&std::free)> reply(
      xcb_get_property_reply(c, cookie, nullptr), &std::free);
  if (!reply || reply->type == XCB_ATOM_NONE) return std::nullopt;
  const auto* data = static_cast<const char*>(xcb_get_property_value(reply.get()));
  const auto length = static_cast<std::size_t>(xcb_get_property_value_length(reply.get()));
  return std::string(data, length);
}

std::optional<std::uint32_t> readCardinal(xcb_connection_t* c, xcb_window_t w, xcb_atom_t atom) {
  const auto value = readProperty(c, w, atom);
  if (!value || value->size() < 4) return std::nullopt;
  std::uint32_t v = 0;
  std::memcpy(&v, value->data(), 4);
  return v;
}

struct TitleChange {
  Stamp at;
  xcb_window_t window;
  std::string title;
  bool initial;  // read when the window was first seen, not from a PropertyNotify
};

struct Window {
  std::optional<pid_t> pid;
  bool hasNetName = false;
  std::optional<Stamp> created, firstMap, managed;
  std::optional<std::string> title;
};

class Watcher {
 public:
  explicit Watcher(xcb_connection_t* c) : c_(c) {
    root_ = xcb_setup_roots_iterator(xcb_get_setup(c_)).data->root;
    atoms_.netWmName = intern(c_, "_NET_WM_NAME");
    atoms_.wmName = XCB_ATOM_WM_NAME;
    atoms_.netWmPid = intern(c_, "_NET_WM_PID");
    atoms_.wmState = intern(c_, "WM_STATE");
    atoms_.netWmState = intern(c_, "_NET_WM_STATE");
    atoms_.netWmStateHidden = intern(c_, "_NET_WM_STATE_HIDDEN");
    const std::uint32_t mask = XCB_EVENT_MASK_SUBSTRUCTURE_NOTIFY;
    xcb_change_window_attributes(c_, root_, XCB_CW_EVENT_MASK, &mask);
    // A round trip, so the selection is in force before the program starts.
    std::free(xcb_get_input_focus_reply(c_, xcb_get_input_focus(c_), nullptr));
  }

  void setChild(pid_t pid) { child_ = pid; }

  // Reads and handles every event that has arrived; each is stamped as it comes off the
  // connection, before any request of ours is answered.
  void drain() {
    std::vector<std::pair<Stamp, xcb_generic_event_t*>> batch;
    while (xcb_generic_event_t* e = xcb_poll_for_event(c_)) batch.emplace_back(now(), e);
    for (auto& [at, e] : batch) {
      handle(at, e);
      std::free(e);
    }
  }

  bool hasQueued() {
    xcb_generic_event_t* e = xcb_poll_for_queued_event(c_);
    if (e == nullptr) return false;
    handle(now(), e);
    std::free(e);
    return true;
  }

  // The program's managed window, else its first window with a title.
  std::optional<xcb_window_t> mainWindow() const {
    std::optional<xcb_window_t> titled;
    for (const auto& [id, w] : windows_) {
      if (w.pid != child_) continue;
      if (w.managed) return id;
      if (!titled && w.title) titled = id;
    }
    return titled;
  }

  const Window* window(xcb_window_t id) const {
    const auto it = windows_.find(id);
    return it == windows_.end() ? nullptr : &it->second;
  }

  std::optional<Stamp> firstOf(std::optional<Stamp> Window::*field) const {
    std::optional<Stamp> first;
    for (const auto& [id, w] : windows_) {
      if (w.pid != child_ || !(w.*field)) continue;
      if (!first || (w.*field)->mono < first->mono) first = w.*field;
    }
    return first;
  }

  std::optional<Stamp> firstFigure() const {
    for (const auto& change : changes_) {
      const Window* w = window(change.window);
      if (w && w->pid == child_ && parseFigure(change.title)) return change.at;
    }
    return std::nullopt;
  }

  // 1 iconic, 0 not, -1 unknown: WM_STATE Iconic, or _NET_WM_STATE holding HIDDEN.
  int iconic(xcb_window_t id) {
    const auto state = readCardinal(c_, id, atoms_.wmState);
    const auto net = readProperty(c_, id, atoms_.netWmState);
    bool hidden = false;
    if (net) {
      for (std::size_t i = 0; i + 4 <= net->size(); i += 4) {
        std::uint32_t a = 0;
        std::memcpy(&a, net->data() + i, 4);
        hidden = hidden || a == atoms_.netWmStateHidden;
      }
    }
    if (!state && !net) return -1;
    return (state && *state == 3) || hidden ? 1 : 0;
  }

  const std::vector<TitleChange>& changes() const { return changes_; }
  pid_t child() const { return child_; }

 private:
  void handle(Stamp at, xcb_generic_event_t* e) {
    switch (e->response_type & 0x7f) {
      case XCB_CREATE_NOTIFY: {
        const auto* ev = reinterpret_cast<xcb_create_notify_event_t*>(e);
        if (ev->parent == root_) track(at, ev->window);
        break;
      }
      case XCB_MAP_NOTIFY: {
        const auto* ev = reinterpret_cast<xcb_map_notify_event_t*>(e);
        if (Window* w = find(ev->window); w && !w->firstMap) w->firstMap = at;
        break;
      }
      case XCB_PROPERTY_NOTIFY: {
        const auto* ev = reinterpret_cast<xcb_property_notify_event_t*>(e);
        Window* w = find(ev->window);
        if (w == nullptr || (w->pid && *w->pid != child_)) break;
        if (ev->atom == atoms_.netWmPid) {
          w->pid = readCardinal(c_, ev->window, atoms_.netWmPid);
        } else if (ev->atom == atoms_.wmState) {
          if (!w->managed && ev->state == XCB_PROPERTY_NEW_VALUE) w->managed = at;
        } else if (ev->atom == atoms_.netWmName || ev->atom == atoms_.wmName) {
          titleChanged(at, ev->window, *w, ev->atom == atoms_.netWmName);
        }
        break;
      }
      case XCB_DESTROY_NOTIFY: {
        const auto* ev = reinterpret_cast<xcb_destroy_notify_event_t*>(e);
        if (Window* w = find(ev->window); w && !w->pid) w->pid = -1;
        break;
      }
      default:
        break;  // errors for windows gone before we asked about them, and the rest
    }
  }

  Window* find(xcb_window_t id) {
    const auto it = windows_.find(id);
    return it == windows_.end() ? nullptr : &it->second;
  }

  void track(Stamp at, xcb_window_t id) {
    const std::uint32_t mask = XCB_EVENT_MASK_PROPERTY_CHANGE | XCB_EVENT_MASK_STRUCTURE_NOTIFY;
    xcb_change_window_attributes(c_, id, XCB_CW_EVENT_MASK, &mask);
    Window& w = windows_[id];
    w.created = at;
    // What was set between the creation and our selection comes with no event.
    w.pid = readCardinal(c_, id, atoms_.netWmPid);
    if (w.pid && *w.pid != child_) return;
    auto title = readProperty(c_, id, atoms_.netWmName);
    w.hasNetName = title.has_value();
    if (!title) title = readProperty(c_, id, atoms_.wmName);
    if (title) {
      w.title = *title;
      changes_.push_back({at, id, *title, true});
    }
    if (readCardinal(c_, id, atoms_.wmState)) w.managed = at;
  }

  void titleChanged(Stamp at, xcb_window_t id, Window& w, bool netName) {
    if (netName) w.hasNetName = true;
    if (!netName && w.hasNetName) return;  // the same change, told twice
    if (!w.pid) w.pid = readCardinal(c_, id, atoms_.netWmPid);
    auto title = readProperty(c_, id, netName ? atoms_.netWmName : atoms_.wmName);
    if (!title) return;  // deleted
    w.title = *title;
    changes_.push_back({at, id, *title, false});
  }

  xcb_connection_t* c_;
  xcb_window_t root_;
  Atoms atoms_{};
  pid_t child_ = 0;
  std::map<xcb_window_t, Window> windows_;
  std::vector<TitleChange> changes_;
};

// ---- the run ---------------------------------------------------------------------------

volatile std::sig_atomic_t stopRequested = 0;

void onSignal(int) { stopRequested = 1; }

pid_t launch(const Options& options) {
  pid_t pid = 0;
  const int rc = posix_spawnp(&pid, options.command[0], nullptr, nullptr,
                              const_cast<char* const*>(options.command.data()), environ);
  if (rc != 0) {
    std::fprintf(stderr, "title_watch: cannot start %s: %s\n", options.command[0],
                 std::strerror(rc));
    std::exit(1);
  }
  return pid;
}

bool childAlive(pid_t pid, int* status) { return waitpid(pid, status, WNOHANG) == 0; }

void stopChild(pid_t pid) {
  int status = 0;
  if (!childAlive(pid, &status)) return;
  kill(pid, SIGTERM);
  for (int i = 0; i < 200; ++i) {
    if (!childAlive(pid, &status)) return;
    usleep(10'000);
  }
  kill(pid, SIGKILL);
  waitpid(pid, &status, 0);
}

// Waits for X events until the monotonic deadline, or until done() holds. False when the
// program died or we were told to stop.
template <typename Done>
bool waitUntil(xcb_connection_t* c, Watcher& watcher, std::int64_t deadlineMono, Done done) {
  pollfd fd{xcb_get_file_descriptor(c), POLLIN, 0};
  for (;;) {
    while (watcher.hasQueued()) {}
    if (done()) return true;
    const std::int64_t left = deadlineMono - nowNs(CLOCK_MONOTONIC);
    if (left <= 0) return true;
    int status = 0;
    if (stopRequested || !childAlive(watcher.child(), &status)) return false;
    const int timeoutMs = static_cast<int>(std::min<std::int64_t>(left / kNsPerMs + 1, 1000));
    const int ready = poll(&fd, 1, timeoutMs);
    if (ready < 0 && errno != EINTR) return false;
    if (xcb_connection_has_error(c)) {
      std::fputs("title_watch: lost the X connection\n", stderr);
      std::exit(1);
    }
    watcher.drain();
  }
}

double ms(std::int64_t ns) { return static_cast<double>(ns) / kNsPerMs; }

double percentile(std::vector<double> sorted, double p) {
  if (sorted.empty()) return NAN;
  std::sort(sorted.begin(), sorted.end());
  // Nearest rank: the smallest value with at least p of the values at or below it.
  const auto rank = static_cast<std::size_t>(std::ceil(p * static_cast<double>(sorted.size())));
  return sorted[std::clamp<std::size_t>(rank, 1, sorted.size()) - 1];
}

void printStartup(const Watcher& w, Stamp exec) {
  const auto print = [&](const char* key, std::optional<Stamp> at) {
    if (at) {
      std::printf("%s=%.3f\n", key, ms(at->mono - exec.mono));
    } else {
      std::printf("%s=\n", key);
    }
  };
  print("startup_create_ms", w.firstOf(&Window::created));
  print("startup_figure_ms", w.firstFigure());
  print("startup_map_ms", w.firstOf(&Window::firstMap));
  print("startup_managed_ms", w.firstOf(&Window::managed));
}

// Lateness, skipped, doubled and wrong figures over [s0, s0 + n) for the program's window.
void printTitleFigures(const Watcher& watcher, xcb_window_t main, std::int64_t s0,
                       std::int64_t n, double limitMs, std::FILE* log) {
  struct Change {
    std::int64_t real;
    std::optional<std::int64_t> figure;
  };
  std::vector<Change> inWindow;
  std::optional<std::int64_t> previousFigure;
  std::int64_t repeats = 0;
  for (const auto& c : watcher.changes()) {
    if (c.window != main) continue;
    const auto figure = parseFigure(c.title);
    const std::int64_t second = c.at.real / kNsPerSecond;
    const bool counted = !c.initial && second >= s0 && second < s0 + n;
    if (log != nullptr) {
      std::fprintf(log, "%" PRId64 ".%09" PRId64 " %8.3f %s %s\n", second,
                   c.at.real % kNsPerSecond, ms(c.at.real % kNsPerSecond),
                   counted ? "in " : "out", c.title.c_str());
    }
    if (counted) {
      inWindow.push_back({c.at.real, figure});
      if (figure && previousFigure == figure) ++repeats;
    }
    if (figure) previousFigure = figure;
  }

  std::map<std::int64_t, std::int64_t> offsetVotes;
  for (const auto& c : inWindow) {
    if (c.figure) ++offsetVotes[*c.figure + c.real / kNsPerSecond];
  }
  std::optional<std::int64_t> offset;
  std::int64_t best = 0;
  for (const auto& [value, votes] : offsetVotes) {
    if (votes > best) {
      best = votes;
      offset = value;
    }
  }

  std::vector<double> lateness;
  std::map<std::int64_t, std::vector<const Change*>> bySecond;
  std::int64_t wrong = 0, notFigure = 0;
  for (const auto& c : inWindow) {
    lateness.push_back(ms(c.real % kNsPerSecond));
    bySecond[c.real / kNsPerSecond].push_back(&c);
    if (!c.figure) {
      ++notFigure;
    } else if (*c.figure + c.real / kNsPerSecond != offset) {
      ++wrong;
    }
  }
  std::int64_t exact = 0, skipped = 0, doubled = 0;
  for (std::int64_t s = s0; s < s0 + n; ++s) {
    const auto it = bySecond.find(s);
    if (it == bySecond.end()) {
      ++skipped;
      continue;
    }
    if (it->second.size() > 1) ++doubled;
    const Change& first = *it->second.front();
    if (ms(first.real % kNsPerSecond) <= limitMs && first.figure && *first.figure + s == offset) {
      ++exact;
    }
  }
  std::printf("seconds=%" PRId64 "\n", n);
  std::printf("changes=%zu\n", inWindow.size());
  std::printf("exact_seconds=%" PRId64 "\n", exact);
  std::printf("exact_pct=%.3f\n", 100.0 * static_cast<double>(exact) / static_cast<double>(n));
  std::printf("skipped=%" PRId64 "\n", skipped);
  std::printf("doubled=%" PRId64 "\n", doubled + repeats);
  std::printf("doubled_seconds=%" PRId64 "\n", doubled);
  std::printf("repeated_figures=%" PRId64 "\n", repeats);
  std::printf("wrong_figures=%" PRId64 "\n", wrong);
  std::printf("not_figures=%" PRId64 "\n", notFigure);
  std::printf("late_median_ms=%.3f\n", percentile(lateness, 0.5));
  std::printf("late_p99_ms=%.3f\n", percentile(lateness, 0.99));
  std::printf("late_max_ms=%.3f\n", percentile(lateness, 1.0));
}

void printProcess(const ProcSample& a, const ProcSample& b) {
  const double seconds = static_cast<double>(b.at.mono - a.at.mono) / kNsPerSecond;
  const double ticksPerSecond = static_cast<double>(sysconf(_SC_CLK_TCK));
  const double cpu = static_cast<double>(b.cpuTicks - a.cpuTicks) / ticksPerSecond;
  std::int64_t runNs = 0, voluntary = 0, involuntary = 0;
  std::string perThread;
  for (const auto& [tid, t] : b.threads) {
    const auto before = a.threads.find(tid);
    const ThreadSample zero;
    const ThreadSample& t0 = before == a.threads.end() ? zero : before->second;
    runNs += t.runNs - t0.runNs;
    voluntary += t.voluntary - t0.voluntary;
    involuntary += t.involuntary - t0.involuntary;
    char part[160];
    std::snprintf(part, sizeof part, "%s%s:%.3f/s", perThread.empty() ? "" : ",", t.name.c_str(),
                  static_cast<double>(t.voluntary - t0.voluntary + t.involuntary - t0.involuntary) /
                      seconds);
    perThread += part;
  }
  std::printf("window_s=%.3f\n", seconds);
  std::printf("threads=%zu\n", b.threads.size());
  std::printf("cpu_s=%.3f\n", cpu);
  std::printf("cpu_s_per_h=%.4f\n", cpu * 3600 / seconds);
  std::printf("cpu_sched_s_per_h=%.4f\n", static_cast<double>(runNs) / kNsPerSecond * 3600 / seconds);
  std::printf("ctxsw_voluntary=%" PRId64 "\n", voluntary);
  std::printf("ctxsw_involuntary=%" PRId64 "\n", involuntary);
  std::printf("wakeups_per_s=%.3f\n", static_cast<double>(voluntary + involuntary) / seconds);
  std::printf("wakeups_by_thread=%s\n", perThread.c_str());
  std::printf("rss_end_kb=%" PRId64 "\n", b.rssKb);
  std::printf("hwm_end_kb=%" PRId64 "\n", b.hwmKb);
}

}  // namespace

int main(int argc, char* argv[]) {
  const Options options = parseOptions(argc, argv);
  std::signal(SIGINT, onSignal);
  std::signal(SIGTERM, onSignal);

  xcb_connection_t* c = xcb_connect(nullptr, nullptr);
  if (xcb_connection_has_error(c)) {
    std::fputs("title_watch: cannot open the display in $DISPLAY\n", stderr);
    return 1;
  }
  Watcher watcher(c);
  const Stamp exec = now();
  watcher.setChild(launch(options));
  std::printf("pid=%d\n", watcher.child());
  std::fflush(stdout);  // bench/run reads it while we run

  const auto secondsNs = [](double s) { return static_cast<std::int64_t>(s * kNsPerSecond); };
  int rc = 0;
  if (options.until.any()) {
    const auto seen = [&] {
      return (!options.until.figure || watcher.firstFigure()) &&
             (!options.until.map || watcher.firstOf(&Window::firstMap)) &&
             (!options.until.managed || watcher.firstOf(&Window::managed));
    };
    const bool ok = waitUntil(c, watcher, exec.mono + secondsNs(options.timeout), seen);
    printStartup(watcher, exec);
    if (!ok || !seen()) {
      std::fputs("title_watch: the program did not get there in time\n", stderr);
      rc = 1;
    }
    stopChild(watcher.child());
    xcb_disconnect(c);
    return rc;
  }

  std::FILE* log = nullptr;
  if (!options.logPath.empty()) log = std::fopen(options.logPath.c_str(), "w");

  bool ok = waitUntil(c, watcher, exec.mono + secondsNs(options.settle), [] { return false; });
  printStartup(watcher, exec);
  const ProcSample first = sampleProcess(watcher.child());
  const auto main = watcher.mainWindow();
  std::printf("window=0x%x\n", main.value_or(0));
  std::printf("iconic=%d\n", main ? watcher.iconic(*main) : -1);
  std::printf("rss_kb=%" PRId64 "\n", first.rssKb);
  std::printf("hwm_kb=%" PRId64 "\n", first.hwmKb);

  // The measured window starts at the next whole second of the wall clock.
  const std::int64_t s0 = first.at.real / kNsPerSecond + 1;
  const auto n = static_cast<std::int64_t>(options.seconds);
  const std::int64_t endMono = first.at.mono + ((s0 + n) * kNsPerSecond - first.at.real);
  if (ok) ok = waitUntil(c, watcher, endMono, [] { return false; });
  if (!ok) {
    std::fputs("title_watch: the program ended, or we were stopped, before the run was over\n",
               stderr);
    rc = 1;
  } else {
    printProcess(first, sampleProcess(watcher.child()));
  }
  const auto target = watcher.mainWindow();
  if (target) printTitleFigures(watcher, *target, s0, n, options.limitMs, log);
  if (log != nullptr) std::fclose(log);
  stopChild(watcher.child());
  xcb_disconnect(c);
  return rc;
}
