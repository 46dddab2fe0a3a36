// Reading the manifests named on the command line: files, trees, standard input and pipes.
#pragma once

#include "preflight/check.h"
#include "preflight/manifest.h"
#include "preflight/options.h"

namespace vantrell::preflight {

// Reads and checks every path of `options` into `report`: regular files; directories
// recursively (their files named *.yaml, *.yml or *.json, in sorted order, less what
// --exclude names); "-" for standard input; a named pipe (as <(helm template ...) gives) read
// as it comes. What cannot be read is booked in report.unreadable, and so is a run that found
// no object at all.
void CheckPaths(const Options& options, const ReadLimits& limits, Report& report);

}  // namespace vantrell::preflight
