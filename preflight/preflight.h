// vantrell-preflight: the read-only check of manifests or of the live cluster against the
// platform's rules, before an upgrade. The program is this library plus a one-file main:
// options.h (the command line), inputs.h (manifests), CheckCluster (live.cpp), check.h (one
// object), pipeline.h (threads), output.h (the reports).
#pragma once

#include <string>
#include <vector>

#include "preflight/check.h"
#include "preflight/inputs.h"
#include "preflight/manifest.h"
#include "preflight/options.h"

namespace vantrell::preflight {

// Checks the cluster (read-only) into `report`. What could not be asked or read is in the
// report: a cluster that cannot be reached or has no platform in report.unreadable, a request
// that failed part-way as a finding of CheckKind::kIncomplete, every finding made before it kept.
void CheckCluster(const Options& options, Report& report);

// The whole program: returns its exit status (0 clean, 2 findings, 1 could not check).
int Main(const std::vector<std::string>& args);

}  // namespace vantrell::preflight
