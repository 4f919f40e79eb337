// A child process for the fault tests: started with its own config folder, read line by
// line, signalled, and waited for with a deadline, so a hang fails the test instead of
// stopping it.
#pragma once

#include <chrono>
#include <optional>
#include <string>
#include <vector>

#include <sys/types.h>

namespace pellorin::faults {

class ChildProcess {
 public:
  // Runs program with args; the environment is this process's with the given variables
  // set ("NAME=value") or removed ("NAME").
  ChildProcess(const std::string& program, const std::vector<std::string>& args,
               const std::vector<std::string>& environment);
  ~ChildProcess();  // kills and reaps a child still running
  ChildProcess(const ChildProcess&) = delete;
  ChildProcess& operator=(const ChildProcess&) = delete;

  pid_t pid() const { return pid_; }
  // The next line of standard output, or nothing when none came within the time.
  std::optional<std::string> readLine(std::chrono::milliseconds within);
  void signal(int number) const;
  // The exit status (128 + signal for a child killed by one), or nothing when the child
  // was still running after the time.
  std::optional<int> wait(std::chrono::milliseconds within);

 private:
  pid_t pid_ = -1;
  int out_ = -1;
  std::string buffered_;
  std::optional<int> status_;
};

}  // namespace pellorin::faults
