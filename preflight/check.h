// The checks of one object and the report they fill: decoding into the resource model, the
// validation rules of its kind, and the task's reference rule; beside them, what the live
// check gathers for its cluster-wide warnings.
#pragma once

#include <cstddef>
#include <functional>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <tuple>
#include <vector>

#include "support/error.h"

namespace vantrell::preflight {

enum class Severity { kError, kWarning };

// "error" or "warning".
std::string_view SeverityName(Severity s);

// What found a finding. Each has a name of its own in the reports.
enum class CheckKind {
  kParse,       // "parse": the file's text (YAML or JSON syntax, encoding, limits)
  kDecode,      // "decode": the object does not decode into its kind
  kValidation,  // "validation": the platform's rules of its kind
  kReference,   // "reference": a reference to another namespace
  kDangling,    // "dangling": a reference to nothing (live only)
  kMigration,   // "migration": no longer made (the plan is information); kept in the schema
  kIncomplete,  // "incomplete": a part of the check could not be made (live only)
};

// The name of `c` in the reports.
std::string_view CheckName(CheckKind c);

struct Finding {
  Severity severity = Severity::kError;
  CheckKind check = CheckKind::kParse;
  std::string field;  // the field it is about, when there is one
  std::string message;
};

// What a group of findings is about. A fault of a file's text has an empty kind.
struct ObjectKey {
  std::string file;  // empty for objects read from the cluster
  int line = 0;
  std::string kind;
  std::string ns;
  std::string name;
  int item = -1;  // the index of a list's item, or -1
};

// The apiVersion and kind of the list an item came in (empty: none), which a typed list's
// items take when they name none.
struct ListType {
  std::string api_version, kind;
};

struct ObjectFindings {
  ObjectKey object;
  std::vector<Finding> findings;
};

// A planned step of the privilege migration (live only).
struct MigrationStep {
  std::string action;  // "delete", "create", "patch", "present", "absent"
  std::string kind;    // "ClusterRoleBinding" or "RoleBinding"
  std::string ns;
  std::string name;
  std::string role;                   // RoleBinding steps: the cluster role it refers to
  std::vector<std::string> subjects;  // RoleBinding steps: subjects afterwards, "<name>.<namespace>"
  std::string subject;                // create/patch/present: the account of the step
};

// Everything a run found. Only objects with findings are kept, so its size follows the
// findings, not the objects read.
struct Report {
  std::string mode;  // "files" or "cluster"
  std::vector<ObjectFindings> objects;
  // Inputs that could not be read at all (the check is incomplete): (input, message).
  std::vector<std::pair<std::string, std::string>> unreadable;
  std::map<std::string, size_t> checked;  // objects of the platform's kinds, by kind
  std::map<std::string, size_t> skipped;  // objects of other groups, by "<apiVersion> <kind>"
  size_t files = 0;
  size_t errors = 0;
  size_t warnings = 0;
  size_t incomplete = 0;    // findings of CheckKind::kIncomplete (among the errors)
  size_t documents = 0;     // everything read that stands for an object, checked or not
  size_t unnamed = 0;       // documents without apiVersion and kind (Chart.yaml, CI files): skipped
  // The cluster checked (live only).
  std::string server, context;
  bool migration_planned = false;
  std::vector<MigrationStep> migration;

  // Adds `finding` to the group of `object` (the last group when it is the same object).
  void Add(const ObjectKey& object, Finding finding);
  size_t CheckedTotal() const;
  size_t SkippedTotal() const;
  // 1 when an input could not be read or a part of the check could not be made, else 2 when
  // there are errors (or, with `strict`, warnings), else 0.
  int ExitStatus(bool strict) const;
};

// What the live check knows of the objects functions reference, for its warnings: each
// function's references are looked up as its result is booked, so nothing per function is kept.
struct ReferenceIndex {
  // (namespace, name) of every package seen (the packages are listed before the functions).
  std::set<std::pair<std::string, std::string>> packages;
  // Whether the secret or configmap (`what`) `name` exists in `ns`; empty when that cannot be
  // found out (the lookup's failure is a finding of its own, booked by it). Unset: no lookups.
  std::function<std::optional<bool>(std::string_view what, const std::string& ns, const std::string& name)> core_exists;
  // Packages and functions in "default": the task sets up its role bindings only then.
  size_t default_objects = 0;
  bool collect = false;  // off offline: nothing is gathered
};

struct CheckSettings {
  std::string default_namespace = "default";  // the namespace of an object that names none
};

// What the live check's index takes from one object, noted while the object is checked and
// applied when its result is booked, in reading order: the references of a function to look
// up, a package to remember.
struct IndexNote {
  struct CoreRef {
    std::string_view what;  // "secret" or "configmap"
    std::string ns, name;
    std::string field;  // e.g. "spec.secrets[0]"
  };
  enum class What { kNone, kFunction, kPackage } what = What::kNone;
  bool in_default = false;     // a function or package of "default"
  std::string ns, name;        // a package's own
  std::vector<CoreRef> core;   // a function's secrets, then its config maps
  std::string package_ns, package_name;  // a function's package reference
};

// The check of one object made apart from any report, so that it can run on any thread: all
// it found (about one object), what it counts as, and its index note. Book() adds it to a report.
struct ObjectResult {
  ObjectKey key;
  std::vector<Finding> findings;
  bool checked = false;  // it counts as an object of its kind (key.kind) checked
  bool document = true;  // it stands for an object read (false: a fault of the text alone)
  bool unnamed = false;  // an object without apiVersion and kind, skipped
  std::string skipped;  // "<apiVersion> <kind>" of an object of another group, or empty
  IndexNote note;       // filled only when asked for (`collect`)
};

// Checks one object given as JSON text, found at `where` (file and line; kind, namespace and
// name are filled in from the object). Reads nothing but its arguments.
ObjectResult CheckObjectApart(std::string_view json, const ObjectKey& where, const CheckSettings& settings,
                              bool collect, const ListType& list = {});

// Books `result` in `report` and then, when `index.collect`, applies its note to `index` (the
// references' lookups and their warnings happen here, after the object's own findings).
void Book(ObjectResult&& result, Report& report, ReferenceIndex& index);

// CheckObjectApart and Book in one, on the calling thread.
void CheckObject(std::string_view json, const ObjectKey& where, const CheckSettings& settings, Report& report,
                 ReferenceIndex& index, const ListType& list = {});

}  // namespace vantrell::preflight
