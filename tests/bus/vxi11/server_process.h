// qvx-vxi11-server as a child process of a test: started on 127.0.0.1 on a
// port of its own choosing, which it reports on standard output, and
// stopped by its process id.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <string>
#include <vector>

class ServerProcess {
 public:
  // Starts the server with these arguments; port() is 0 when it did not
  // report a port within a few seconds (the reason is in problem()).
  explicit ServerProcess(const std::vector<std::string>& arguments);
  ~ServerProcess();
  ServerProcess(const ServerProcess&) = delete;
  ServerProcess& operator=(const ServerProcess&) = delete;

  uint16_t port() const { return port_; }
  const std::string& problem() const { return problem_; }
  // SIGTERM, and the exit awaited (SIGKILL if it does not come); true when
  // the server ended by itself with status 0.
  bool stop();

 private:
  pid_t pid_ = -1;
  int pidFd_ = -1;
  uint16_t port_ = 0;
  std::string problem_;
};

// Runs a program to its end, with standard output captured; exit status,
// or -1 when it could not be run or did not end within the bound (it is
// then killed).
int runProgram(const std::vector<std::string>& arguments, std::string& output,
               double boundSeconds);
