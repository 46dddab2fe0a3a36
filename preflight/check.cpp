/*
 * Turns the JSON text of one object into findings and books them in a report. CheckObjectApart
 * works on a result of its own: it reads the object's names, sorts out what is not to be checked,
 * and runs the check of the kind. Book then adds the result to the shared Report and
 * ReferenceIndex, and CheckObject does both in one call. While references are collected, packages
 * have to be booked before the functions that use them, because a function's package is looked up
 * among those booked so far.
 */
#include "preflight/check.h"

#include <tuple>

#include <fmt/format.h>
#include <utility>

#include "k8s/meta.h"
#include "preflight/kinds.h"
#include "support/json/decode.h"

namespace vantrell::preflight {

namespace {

// The apiVersion is compared with these two exactly. An object of another group is skipped, while
// another version of this group is an error.
constexpr std::string_view kGroup = "korvane.io";
constexpr std::string_view kVersion = "v1";

// What names an object, read without the rest of it (which may not decode).
struct HeaderMeta {
  std::string Name;
  std::string Namespace;

  static constexpr auto JsonFields() {
    using support::Field;
    return std::tuple{Field(&HeaderMeta::Name, "name"), Field(&HeaderMeta::Namespace, "namespace")};
  }
};

struct ObjectHeader {
  k8s::TypeMeta TypeMeta;
  HeaderMeta Metadata;

  static constexpr auto JsonFields() {
    using support::Field;
    // Kind and apiVersion sit at the top level of the object, hence the inlining; name and
    // namespace are read from under "metadata".
    return std::tuple{support::Inline(&ObjectHeader::TypeMeta), Field(&ObjectHeader::Metadata, "metadata")};
  }
};

}  // namespace

std::string_view SeverityName(Severity s) { return s == Severity::kError ? "error" : "warning"; }

std::string_view CheckName(CheckKind c) {
  switch (c) {
    case CheckKind::kParse: return "parse";
    case CheckKind::kDecode: return "decode";
    case CheckKind::kValidation: return "validation";
    case CheckKind::kReference: return "reference";
    case CheckKind::kDangling: return "dangling";
    case CheckKind::kMigration: return "migration";
    case CheckKind::kIncomplete: return "incomplete";
  }
  // Reached only by a value that is no enumerator. Leaving out a default case in the switch lets
  // compilers warn when a new enumerator has no name yet.
  return "parse";
}

// Findings are grouped by comparing the object with the last entry alone, so the findings of one
// object have to be added in a row, as Book does. If another object came between, the first would
// get a second entry.
void Report::Add(const ObjectKey& object, Finding finding) {
  (finding.severity == Severity::kError ? errors : warnings) += 1;
  // Counted on top of the error or warning above, because ExitStatus treats an incomplete check
  // separately.
  if (finding.check == CheckKind::kIncomplete) ++incomplete;
  if (objects.empty() || objects.back().object.file != object.file || objects.back().object.line != object.line ||
      objects.back().object.kind != object.kind || objects.back().object.ns != object.ns ||
      objects.back().object.name != object.name || objects.back().object.item != object.item) {
    objects.push_back(ObjectFindings{object, {}});
  }
  // The finding is moved from last, after its severity and check have been read for the counters.
  objects.back().findings.push_back(std::move(finding));
}

size_t Report::CheckedTotal() const {
  size_t n = 0;
  for (const auto& [kind, count] : checked) n += count;
  return n;
}

size_t Report::SkippedTotal() const {
  size_t n = 0;
  for (const auto& [kind, count] : skipped) n += count;
  return n;
}

int Report::ExitStatus(bool strict) const {
  // Input that could not be read or fully checked outranks faults that were found: one incomplete
  // finding next to three errors gives 1, not 2. Warnings alone give 0 unless strict is set.
  if (!unreadable.empty() || incomplete > 0) return 1;
  if (errors > 0 || (strict && warnings > 0)) return 2;
  return 0;
}

namespace {

// The path and reason of a decode error (the text whole when it is no decode's).
std::pair<std::string, std::string> DecodeParts(const Error& e) {
  if (e.decode) return {e.decode->path, e.decode->reason};
  return {{}, e.text()};
}

}  // namespace

// Adds to the result without touching any counter; the counting happens once, when Book passes the
// findings to Report::Add.
void AddDecodeFinding(ObjectResult& result, const Error& error) {
  auto [field, message] = DecodeParts(error);
  result.findings.push_back(Finding{Severity::kError, CheckKind::kDecode, std::move(field), std::move(message)});
}

// Works through a chain of early returns, each handing back what is known so far. The order
// matters: the group is settled before version and kind, so objects of other groups are not
// measured against this platform's rules.
ObjectResult CheckObjectApart(std::string_view json, const ObjectKey& where, const CheckSettings& settings,
                              bool collect, const ListType& list) {
  // Filled in by position, so the values have to follow the member order of ObjectResult. The
  // caller's key is copied and completed below.
  ObjectResult result{where, {}, {}, true, false, {}, {}};
  ObjectKey& key = result.key;
  auto add = [&](Finding f) { result.findings.push_back(std::move(f)); };
  ObjectHeader header;
  if (auto read = support::DecodeJsonInto(json, header); !read) {
    // Only the names were read: a fault elsewhere is one of the text itself (JSON syntax).
    auto [field, message] = DecodeParts(read.error());
    const bool names = field == "kind" || field == "apiVersion" || field.starts_with("metadata");
    add(Finding{Severity::kError, names ? CheckKind::kDecode : CheckKind::kParse, names ? field : std::string(),
                names ? message : "JSON: " + message});
    // Nothing has been taken from the header yet, so the finding is booked under the key the
    // caller passed in.
    return result;
  }
  key.kind = header.TypeMeta.Kind;
  key.name = header.Metadata.Name;
  key.ns = header.Metadata.Namespace;

  std::string& api_version = header.TypeMeta.APIVersion;
  // The items of a typed list (FunctionList) are of its kind when they name none.
  if (api_version.empty() && key.kind.empty() && list.kind.ends_with("List") && list.kind != "List" &&
      !list.api_version.empty()) {
    api_version = list.api_version;
    // Cuts the four letters of "List": "FunctionList" has 12, and the first 8 give "Function". A
    // plain "List" is excluded above, as nothing would remain of it.
    key.kind = list.kind.substr(0, list.kind.size() - 4);
  }
  // Neither: no Kubernetes object (Chart.yaml, a CI workflow), skipped and counted.
  if (api_version.empty() && key.kind.empty()) {
    result.unnamed = true;
    return result;
  }
  // The case of both being empty has returned already, so exactly one is missing here and the
  // finding names that one.
  if (api_version.empty() || key.kind.empty()) {
    add(Finding{Severity::kError, CheckKind::kDecode, api_version.empty() ? "apiVersion" : "kind",
                "the object has no apiVersion or no kind"});
    return result;
  }
  // An apiVersion without a slash, such as "v1", has no group. It leaves the group empty, so the
  // object is skipped and counted under, for example, "v1 ConfigMap".
  const size_t slash = api_version.find('/');
  const std::string_view group = slash == std::string::npos ? std::string_view()
                                                            : std::string_view(api_version).substr(0, slash);
  if (group != kGroup) {
    result.skipped = api_version + " " + key.kind;
    return result;
  }
  if (key.ns.empty()) key.ns = settings.default_namespace;
  // A slash is certain to exist here, since the group matched a non-empty name. Both views point
  // into the header, which outlives them.
  const std::string_view version = std::string_view(api_version).substr(slash + 1);
  if (version != kVersion) {
    add(Finding{Severity::kError, CheckKind::kDecode, "apiVersion",
                fmt::format("version {} of {} is not one the platform serves (only {}/{})", version, group, kGroup,
                            kVersion)});
    return result;
  }
  const KindCheck check = FindKindCheck(key.kind);
  // A typed list without items holds no object.
  if (check == nullptr && key.kind.ends_with("List") &&
      FindKindCheck(std::string_view(key.kind).substr(0, key.kind.size() - 4)) != nullptr)
    return result;
  if (check == nullptr) {
    add(Finding{Severity::kError, CheckKind::kDecode, "kind",
                fmt::format("{} is not a kind of {}/{}", key.kind, kGroup, kVersion)});
    return result;
  }
  // Set before the check runs, so an object counts as checked even if faults are found in it.
  result.checked = true;
  KindContext ctx{result, settings, collect};
  // The check gets the full JSON text, because the header read above holds nothing but the names.
  check(json, ctx);
  return result;
}

void Book(ObjectResult&& result, Report& report, ReferenceIndex& index) {
  const ObjectKey& key = result.key;
  if (result.document) ++report.documents;
  if (result.unnamed) ++report.unnamed;
  if (result.checked) ++report.checked[key.kind];
  if (!result.skipped.empty()) ++report.skipped[result.skipped];
  // Only the findings are moved out. The key and the note stay intact and are still needed below.
  for (Finding& f : result.findings) report.Add(key, std::move(f));
  // Everything after this line concerns references. The counters and findings are booked by now,
  // with or without collecting.
  if (!index.collect) return;

  const IndexNote& note = result.note;
  if (note.what == IndexNote::What::kFunction) {
    // A reference to nothing is a warning of this function, found while it is booked.
    auto dangling = [&](std::string_view what, const std::string& ns, const std::string& name, std::string field) {
      report.Add(key, Finding{Severity::kWarning, CheckKind::kDangling, std::move(field),
                              fmt::format("the {} {}/{} does not exist", what, ns, name)});
    };
    for (const IndexNote::CoreRef& ref : note.core) {
      // Without a lookup function nothing can be said about these references, so they are left
      // out; the package test after the loop still runs.
      if (!index.core_exists) break;
      // A reference without a name or namespace names nothing that could exist.
      if (ref.ns.empty() || ref.name.empty()) {
        dangling(ref.what, ref.ns, ref.name, ref.field);
        continue;
      }
      // Unknown: the lookup's failure is booked as a finding of its own.
      if (const std::optional<bool> found = index.core_exists(ref.what, ref.ns, ref.name); found && !*found)
        dangling(ref.what, ref.ns, ref.name, ref.field);
    }
    // This lookup goes to the index filled by the branch below, so a package booked after its
    // function would be reported as not existing.
    if (!note.package_name.empty() && !index.packages.contains({note.package_ns, note.package_name}))
      dangling("package", note.package_ns, note.package_name, "spec.package.packageref");
  } else if (note.what == IndexNote::What::kPackage) {
    index.packages.emplace(note.ns, note.name);
  }
  if (note.in_default) ++index.default_objects;
}

// The result is booked at once, so the order of the calls is the order in which packages become
// known to the functions that refer to them.
void CheckObject(std::string_view json, const ObjectKey& where, const CheckSettings& settings, Report& report,
                 ReferenceIndex& index, const ListType& list) {
  Book(CheckObjectApart(json, where, settings, index.collect, list), report, index);
}

}  // namespace vantrell::preflight
