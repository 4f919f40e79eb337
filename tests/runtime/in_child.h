// Runs a piece of a test in a forked child, for the faults that end in a hang or that
// change the process for good (signal dispositions): a hang fails the test at the time
// limit instead of stopping ctest, and the test process is left as it was.
#pragma once

#include <chrono>
#include <csignal>
#include <functional>
#include <optional>
#include <thread>

#include <sys/types.h>
#include <sys/wait.h>
#include <unistd.h>

namespace pellorin::tests {

// The child's exit status (128 + the signal for one killed by a signal), or nothing when
// it was still running at the limit; it is killed then. The body's result is the child's
// exit status; the child leaves by _exit, so it runs none of the test's destructors (a
// temporary folder of the test's would be removed by the child).
inline std::optional<int> runInChild(const std::function<int()>& body, std::chrono::milliseconds limit) {
  const pid_t pid = ::fork();
  if (pid < 0) return -1;
  if (pid == 0) ::_exit(body());
  const auto deadline = std::chrono::steady_clock::now() + limit;
  for (;;) {
    int raw = 0;
    const pid_t done = ::waitpid(pid, &raw, WNOHANG);
    if (done == pid) return WIFEXITED(raw) ? WEXITSTATUS(raw) : 128 + WTERMSIG(raw);
    if (std::chrono::steady_clock::now() >= deadline) {
      ::kill(pid, SIGKILL);
      ::waitpid(pid, &raw, 0);
      return std::nullopt;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
}

}  // namespace pellorin::tests
