// Test helper: writes one line through a logger, so tests can watch the real output on a pipe
// or a pseudo-terminal. Usage: log_writer info|error|fatal|plain <message>
#include <cstring>
#include <string_view>

#include "support/log.h"

int main(int argc, char** argv) {
  if (argc != 3) return 2;
  const std::string_view level = argv[1];
  const std::string_view msg = argv[2];
  if (level == "info") vantrell::support::LogInfo(msg);
  else if (level == "error") vantrell::support::LogError(msg);
  else if (level == "fatal") vantrell::support::LogFatal(msg);
  else if (level == "plain") vantrell::support::PlainLog(msg);
  else return 2;
  return 0;
}
