// Runs a program with one of its outputs on a real pseudo-terminal, for tests of what programs
// write only to a terminal (colour). Link with `util` (openpty).
#pragma once

#include <fcntl.h>
#include <pty.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <string>
#include <vector>

namespace vantrell::testutil {

struct TerminalResult {
  std::string out;  // what the program wrote to the terminal
  int status;       // its exit status, -1 when it did not exit (or could not be started)
};

// Runs `path` with `args` (argv[0] is `path`), its file descriptor `fd` (1 or 2) on a
// pseudo-terminal in raw mode (so that line feeds come back unchanged) and standard input and
// the other output on /dev/null. `env` changes the environment it inherits: "NAME=value" sets
// NAME, a bare "NAME" unsets it.
inline TerminalResult RunOnTerminal(const std::string& path, const std::vector<std::string>& args, int fd,
                                    const std::vector<std::string>& env = {}) {
  int master = -1, slave = -1;
  termios raw{};
  cfmakeraw(&raw);
  if (openpty(&master, &slave, nullptr, &raw, nullptr) != 0) return {"openpty failed", -1};
  const pid_t pid = fork();
  if (pid == 0) {
    setsid();
    const int null = open("/dev/null", O_RDWR);
    for (int std_fd : {0, 1, 2}) dup2(std_fd == fd ? slave : null, std_fd);
    close(master);
    for (const std::string& e : env) {
      const size_t eq = e.find('=');
      if (eq == std::string::npos) unsetenv(e.c_str());
      else setenv(e.substr(0, eq).c_str(), e.c_str() + eq + 1, 1);
    }
    std::vector<std::string> argv_strings = {path};
    argv_strings.insert(argv_strings.end(), args.begin(), args.end());
    std::vector<char*> argv;
    for (std::string& a : argv_strings) argv.push_back(a.data());
    argv.push_back(nullptr);
    execv(argv[0], argv.data());
    _exit(127);
  }
  close(slave);
  std::string out;
  char buf[4096];
  for (;;) {
    const ssize_t n = read(master, buf, sizeof buf);
    if (n > 0) out.append(buf, static_cast<size_t>(n));
    else if (n < 0 && errno == EINTR) continue;
    else break;  // EIO once the child has closed its side
  }
  close(master);
  int wstatus = 0;
  waitpid(pid, &wstatus, 0);
  return {out, WIFEXITED(wstatus) ? WEXITSTATUS(wstatus) : -1};
}

}  // namespace vantrell::testutil
