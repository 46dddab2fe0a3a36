// The program's two loggers. Both write whole lines to standard error with one write call,
// so a line is never split by other output.
//
// The levelled logger (LogInfo, LogError, LogFatal) writes, when standard error is not a
// terminal:
//   time="2024-05-01T10:20:30+02:00" level=info msg="some text" <LF>
// (each key=value pair followed by one space; a value is bare only when it consists of ASCII
// letters, digits, '-' and '.', otherwise it is put in double quotes with nothing escaped;
// `msg` is left out when the message is empty; the time is local, RFC 3339, whole seconds,
// "Z" for UTC). When standard error is a terminal it writes instead:
//   ESC[34mINFO ESC[0m[0012] message padded to 44 characters <LF>
// (colour 31 for fatal and error, 34 for info; seconds since program start, 4 digits).
//
// The plain logger (PlainLog) writes "YYYY/MM/DD HH:MM:SS message" in local time, followed by
// a line feed unless the message already ends with one.
#pragma once

#include <string>
#include <string_view>

namespace vantrell::support {

// Logs `msg` at info level.
void LogInfo(std::string_view msg);

// Logs `msg` at error level.
void LogError(std::string_view msg);

// Logs `msg` at fatal level, then ends the process with exit status 1.
[[noreturn]] void LogFatal(std::string_view msg);

// Writes `msg` through the plain logger (date, time, message, line feed).
void PlainLog(std::string_view msg);

// The levelled logger's levels, in the layout's own spelling.
enum class LogLevel { kFatal, kError, kInfo };

// The line the levelled logger writes for `msg` at `level`, in the key=value layout (when
// `terminal` is false) or the colour layout (when true). Exposed so that the exact layout can
// be checked; the Log* functions above write exactly this text.
std::string FormatLevelledLine(LogLevel level, std::string_view msg, bool terminal);

// The line the plain logger writes for `msg`.
std::string FormatPlainLine(std::string_view msg);

// Writes all of `text` to standard error, unformatted, retrying short and interrupted writes.
void WriteStderr(std::string_view text);

}  // namespace vantrell::support
