// Child processes of a test, stopped by their process id, and
// qvx-sim-server among them: started on 127.0.0.1 on a port of its own
// choosing, which it reports on standard output.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <string>
#include <vector>

class ChildProcess {
 public:
  // Runs command (a path and its arguments) with standard output on a pipe.
  // A child ends when the test process does.
  explicit ChildProcess(const std::vector<std::string>& command);
  ~ChildProcess();
  ChildProcess(const ChildProcess&) = delete;
  ChildProcess& operator=(const ChildProcess&) = delete;

  bool started() const { return pid_ > 0; }
  // Its standard output up to the first line feed, or up to its end when
  // wholeOutput; false when that did not come within the bound.
  bool readOutput(std::string& text, double boundSeconds, bool wholeOutput);
  // SIGTERM, then the exit awaited within the bound (else SIGKILL); the
  // wait status, or -1 when it had to be killed.
  int stop(double boundSeconds = 5);
  // The exit awaited without a signal, as stop does.
  int wait(double boundSeconds);
  // Sends it the signal number.
  void signal(int number) const;

 private:
  pid_t pid_ = -1;
  int pidFd_ = -1;
  int output_ = -1;
};

class ServerProcess {
 public:
  // Starts the server with these arguments; port() is 0 when it did not
  // report its two ports, "vxi11 N" and "hislip N" and nothing else, within
  // a few seconds (the reason is in problem()). launcher: a command that
  // runs it, as prlimit does, before its path.
  explicit ServerProcess(const std::vector<std::string>& arguments,
                         const std::vector<std::string>& launcher = {});

  uint16_t port() const { return port_; }  // VXI-11's core channel
  uint16_t hislipPort() const { return hislipPort_; }
  std::string hislipSetting() const { return "hislip://127.0.0.1:" + std::to_string(hislipPort_); }
  const std::string& problem() const { return problem_; }
  // True when the server ended by itself, with status 0, on SIGTERM.
  bool stop();
  // Sends it the signal number: SIGSTOP makes it, and the network to it,
  // silent; SIGCONT lets it go on.
  void signal(int number) const { child_.signal(number); }

 private:
  ChildProcess child_;
  uint16_t port_ = 0;
  uint16_t hislipPort_ = 0;
  std::string problem_;
};

// Runs a program to its end; its exit status and standard output, or -1
// when it could not run or did not end within the bound.
int runToEnd(const std::vector<std::string>& command, std::string& output,
               double boundSeconds);

// A loopback port that nothing listens on: one that was free a moment ago.
uint16_t unusedLoopbackPort();
