/*
 * Formats log messages and writes them to standard error. The levelled functions go through Log,
 * which picks a coloured, padded layout for a terminal and key=value pairs otherwise; PlainLog
 * uses a simple dated line instead. Formatting is kept apart from output: the Format functions
 * return a complete line with its newline, and WriteStderr sends it unbuffered.
 */
#include "support/log.h"

#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <ctime>

#include "support/json/strings.h"

namespace vantrell::support {
namespace {

// Taken during static initialisation, before main, so that the terminal layout counts the
// seconds since the program started rather than since the first line.
const std::chrono::steady_clock::time_point kProgramStart = std::chrono::steady_clock::now();

struct LevelNames {
  const char* lower;
  const char* upper4;
  int colour;
};

LevelNames Names(LogLevel level) {
  switch (level) {
    case LogLevel::kFatal: return {"fatal", "FATA", 31};
    case LogLevel::kError: return {"error", "ERRO", 31};
    case LogLevel::kInfo: break;
  }
  // Placed after the switch so that a value outside the enumerators is also shown as info.
  return {"info", "INFO", 34};
}

// An empty value needs no quotes, while a space, colon, underscore or non-ASCII byte calls for
// them. The time field is therefore quoted, because of its colons.
bool NeedsQuoting(std::string_view v) {
  for (char c : v) {
    const bool bare = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' ||
                      c == '.';
    if (!bare) return true;
  }
  return false;
}

void AppendPair(std::string& out, std::string_view key, std::string_view value) {
  out += key;
  out += '=';
  if (NeedsQuoting(value)) {
    out += '"';
    out += value;
    out += '"';
  } else {
    out += value;
  }
  out += ' ';
}

std::tm LocalNow() {
  const std::time_t now = std::time(nullptr);
  std::tm tm{};
  localtime_r(&now, &tm);
  return tm;
}

std::string Rfc3339(const std::tm& tm) {
  char buf[64];
  std::snprintf(buf, sizeof buf, "%04d-%02d-%02dT%02d:%02d:%02d", tm.tm_year + 1900, tm.tm_mon + 1, tm.tm_mday,
                tm.tm_hour, tm.tm_min, tm.tm_sec);
  std::string out = buf;
  long off = tm.tm_gmtoff;
  if (off == 0) {
    out += 'Z';
    return out;
  }
  // The sign is taken first, as dividing a negative offset would put a minus in both fields. An
  // offset of 19800 seconds gives +05:30, and -12600 gives -03:30.
  const char sign = off < 0 ? '-' : '+';
  if (off < 0) off = -off;
  std::snprintf(buf, sizeof buf, "%c%02ld:%02ld", sign, off / 3600, (off / 60) % 60);
  out += buf;
  return out;
}

// Number of characters in `s` counted as code points; every byte that is not part of valid
// UTF-8 counts as one, so padding of odd input stays predictable.
size_t CharCount(std::string_view s) {
  size_t count = 0;
  for (size_t i = 0; i < s.size(); ++count) {
    const size_t n = Utf8SequenceLength(s, i);
    // An invalid byte reports length 0; stepping by 1 keeps the loop moving.
    i += n == 0 ? 1 : n;
  }
  return count;
}

void Log(LogLevel level, std::string_view msg) {
  // The terminal check is made for each line, so it follows the current target of standard error.
  WriteStderr(FormatLevelledLine(level, msg, ::isatty(STDERR_FILENO) == 1));
}

}  // namespace

std::string FormatLevelledLine(LogLevel level, std::string_view msg, bool terminal) {
  const LevelNames names = Names(level);
  std::string out;
  if (terminal) {
    // The steady clock keeps the count unaffected by changes to the system time; 75 seconds shows
    // as [0075].
    const auto elapsed =
        std::chrono::duration_cast<std::chrono::seconds>(std::chrono::steady_clock::now() - kProgramStart).count();
    char head[64];
    std::snprintf(head, sizeof head, "\x1b[%dm%s\x1b[0m[%04lld] ", names.colour, names.upper4,
                  static_cast<long long>(elapsed));
    out = head;
    out += msg;
    // Pads by characters, not bytes, so accented text lines up too. A message of 5 characters gets
    // 39 spaces; one of 44 or more is left uncut.
    for (size_t n = CharCount(msg); n < 44; ++n) out += ' ';
    out += " \n";
    return out;
  }
  AppendPair(out, "time", Rfc3339(LocalNow()));
  AppendPair(out, "level", names.lower);
  if (!msg.empty()) AppendPair(out, "msg", msg);
  out += '\n';
  return out;
}

std::string FormatPlainLine(std::string_view msg) {
  const std::tm tm = LocalNow();
  char head[64];
  std::snprintf(head, sizeof head, "%04d/%02d/%02d %02d:%02d:%02d ", tm.tm_year + 1900, tm.tm_mon + 1, tm.tm_mday,
                tm.tm_hour, tm.tm_min, tm.tm_sec);
  std::string out = head;
  out += msg;
  // A message that brings its own newline does not get a second one. The empty test comes first
  // because back() on an empty view is undefined.
  if (msg.empty() || msg.back() != '\n') out += '\n';
  return out;
}

void LogInfo(std::string_view msg) { Log(LogLevel::kInfo, msg); }

void LogError(std::string_view msg) { Log(LogLevel::kError, msg); }

// Does not return. std::exit runs static destructors and atexit handlers, but not the destructors
// of locals in the callers.
void LogFatal(std::string_view msg) {
  Log(LogLevel::kFatal, msg);
  std::exit(1);
}

void PlainLog(std::string_view msg) { WriteStderr(FormatPlainLine(msg)); }

void WriteStderr(std::string_view line) {
  const char* p = line.data();
  size_t left = line.size();
  while (left > 0) {
    // write may accept only part of the line, so the loop resumes after the bytes taken. An
    // interrupted call is repeated; another error drops what is left.
    const ssize_t n = ::write(STDERR_FILENO, p, left);
    if (n < 0) {
      if (errno == EINTR) continue;
      return;  // nowhere left to report a failing standard error
    }
    p += n;
    left -= static_cast<size_t>(n);
  }
}

}  // namespace vantrell::support
