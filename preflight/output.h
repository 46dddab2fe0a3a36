// The report as the operator reads it (text, grouped per object) or as a program reads it
// (JSON, schema preflight/report.schema.json, documented in docs/preflight.md; JUnit XML).
#pragma once

#include <string>

#include "preflight/check.h"

namespace vantrell::preflight {

struct TextStyle {
  bool colour = false;  // ANSI colours (only when standard output is a terminal)
  bool quiet = false;   // the summary line only
};

// The text report: one block per object with findings ("<file>:<line>: <Kind> <ns>/<name>",
// then one indented line per finding), then the summary line.
std::string FormatText(const Report& report, const TextStyle& style);

// The summary line (without line feed), e.g. "3 objects checked in 2 files: 1 error,
// 0 warnings; 4 objects of other groups skipped".
std::string Summary(const Report& report);

// The JSON report: one object, compact, followed by a line feed.
std::string FormatJson(const Report& report);

// The JUnit XML report: a test case per object with findings (failed when it has an error, or
// any finding with `strict`), per input that could not be read (an error) and one for the run.
std::string FormatJunit(const Report& report, bool strict);

}  // namespace vantrell::preflight
