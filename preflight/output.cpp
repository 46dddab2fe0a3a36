#include "preflight/output.h"

#include <cstdint>
#include <optional>
#include <tuple>
#include <vector>

#include <fmt/format.h>

#include "support/json/encode.h"

namespace vantrell::preflight {

namespace {

using support::Field;
using support::kOmitEmpty;

// ---- the JSON schema, as records ----

struct JsonFinding {
  std::string Severity, Check, FieldName, Message;
  // Pairs each member with the key that readers of the JSON see. Renaming a member leaves the
  // output alone; changing a key string changes the schema.
  static constexpr auto JsonFields() {
    return std::tuple{Field(&JsonFinding::Severity, "severity"), Field(&JsonFinding::Check, "check"),
                      Field(&JsonFinding::FieldName, "field"), Field(&JsonFinding::Message, "message")};
  }
};

struct JsonObject {
  std::string File;
  int64_t Line = 0;
  std::optional<int64_t> Item;
  std::string Kind, Namespace, Name;
  std::vector<JsonFinding> Findings;
  static constexpr auto JsonFields() {
    return std::tuple{Field(&JsonObject::File, "file", kOmitEmpty), Field(&JsonObject::Line, "line", kOmitEmpty),
                      Field(&JsonObject::Item, "item", kOmitEmpty), Field(&JsonObject::Kind, "kind"),
                      Field(&JsonObject::Namespace, "namespace"),   Field(&JsonObject::Name, "name"),
                      Field(&JsonObject::Findings, "findings")};
  }
};

struct JsonCluster {
  std::string Server, Context;
  static constexpr auto JsonFields() {
    return std::tuple{Field(&JsonCluster::Server, "server"), Field(&JsonCluster::Context, "context")};
  }
};

struct JsonSkipped {
  std::string APIVersion, Kind;
  int64_t Count = 0;
  static constexpr auto JsonFields() {
    return std::tuple{Field(&JsonSkipped::APIVersion, "apiVersion"), Field(&JsonSkipped::Kind, "kind"),
                      Field(&JsonSkipped::Count, "count")};
  }
};

struct JsonUnreadable {
  std::string Input, Message;
  static constexpr auto JsonFields() {
    return std::tuple{Field(&JsonUnreadable::Input, "input"), Field(&JsonUnreadable::Message, "message")};
  }
};

struct JsonCounts {
  int64_t Files = 0, Objects = 0, Skipped = 0, Errors = 0, Warnings = 0, Unnamed = 0, Incomplete = 0;
  static constexpr auto JsonFields() {
    return std::tuple{Field(&JsonCounts::Files, "files"),          Field(&JsonCounts::Objects, "objects"),
                      Field(&JsonCounts::Skipped, "skipped"),      Field(&JsonCounts::Errors, "errors"),
                      Field(&JsonCounts::Warnings, "warnings"),    Field(&JsonCounts::Unnamed, "unnamed"),
                      Field(&JsonCounts::Incomplete, "incomplete")};
  }
};

struct JsonStep {
  std::string Action, Kind, Namespace, Name, Role, Subject;
  // Set for RoleBinding steps only. Being optional, it tells a binding with an empty subject list
  // from a step to which subjects do not apply.
  std::optional<std::vector<std::string>> Subjects;
  static constexpr auto JsonFields() {
    return std::tuple{Field(&JsonStep::Action, "action"),
                      Field(&JsonStep::Kind, "kind"),
                      Field(&JsonStep::Namespace, "namespace", kOmitEmpty),
                      Field(&JsonStep::Name, "name"),
                      Field(&JsonStep::Role, "role", kOmitEmpty),
                      Field(&JsonStep::Subject, "subject", kOmitEmpty),
                      Field(&JsonStep::Subjects, "subjects", kOmitEmpty)};
  }
};

struct JsonReport {
  int64_t SchemaVersion = 1;
  std::string Mode;
  JsonCounts Counts;
  std::map<std::string, int64_t> Checked;
  std::vector<JsonSkipped> Skipped;
  std::vector<JsonObject> Objects;
  std::vector<JsonUnreadable> Unreadable;
  std::optional<std::vector<JsonStep>> Migration;
  std::optional<JsonCluster> Cluster;
  static constexpr auto JsonFields() {
    return std::tuple{Field(&JsonReport::SchemaVersion, "schemaVersion"),
                      Field(&JsonReport::Mode, "mode"),
                      Field(&JsonReport::Counts, "counts"),
                      Field(&JsonReport::Checked, "checked"),
                      Field(&JsonReport::Skipped, "skipped"),
                      Field(&JsonReport::Objects, "objects"),
                      Field(&JsonReport::Unreadable, "unreadable"),
                      Field(&JsonReport::Migration, "migration"),
                      Field(&JsonReport::Cluster, "cluster", kOmitEmpty)};
  }
};

// ---- text ----

constexpr std::string_view kBold = "\x1b[1m";
constexpr std::string_view kRed = "\x1b[31m";
constexpr std::string_view kYellow = "\x1b[33m";
constexpr std::string_view kReset = "\x1b[0m";

// Each styled piece ends with its own reset, so a colour cannot run on into the text after it.
// Without colour the text comes back with no escape sequences at all.
std::string Styled(const TextStyle& style, std::string_view sgr, std::string_view text) {
  if (!style.colour) return std::string(text);
  return fmt::format("{}{}{}", sgr, text, kReset);
}

std::string Plural(size_t n, std::string_view one, std::string_view many) {
  return fmt::format("{} {}", n, n == 1 ? one : many);
}

std::string ObjectTitle(const ObjectKey& o) {
  std::string where;
  if (!o.file.empty()) where = o.line > 0 ? fmt::format("{}:{}: ", o.file, o.line) : fmt::format("{}: ", o.file);
  if (o.item >= 0) where += fmt::format("items[{}]: ", o.item);
  if (o.kind.empty()) return where.empty() ? std::string("(input)") : where.substr(0, where.size() - 1);
  if (o.ns.empty() && o.name.empty()) return fmt::format("{}{}", where, o.kind);
  if (o.ns.empty()) return fmt::format("{}{} {}", where, o.kind, o.name);
  if (o.name.empty()) return fmt::format("{}{} of namespace {}", where, o.kind, o.ns);
  return fmt::format("{}{} {}/{}", where, o.kind, o.ns, o.name);
}

std::string StepText(const MigrationStep& s) {
  const std::string what = s.ns.empty() ? fmt::format("{} {}", s.kind, s.name)
                                        : fmt::format("{} {}/{}", s.kind, s.ns, s.name);
  if (s.action == "absent") return fmt::format("{}: absent, nothing to delete", what);
  if (s.action == "delete") return fmt::format("{}: the task would delete this cluster-admin binding", what);
  std::string subjects;
  for (const std::string& sub : s.subjects) subjects += (subjects.empty() ? "" : ", ") + sub;
  if (s.action == "present") return fmt::format("{}: already binds {}", what, s.subject);
  return fmt::format("{}: the task would {} it to add the service account {} (subjects then: {})", what, s.action,
                     s.subject, subjects);
}

// Text for XML (attribute values and character data): markup escaped, and the control
// characters XML 1.0 does not allow shown as U+FFFD.
std::string Xml(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (const char c : text) {
    switch (c) {
      case '&': out += "&amp;"; break;
      case '<': out += "&lt;"; break;
      case '>': out += "&gt;"; break;
      case '"': out += "&quot;"; break;
      case '\'': out += "&apos;"; break;
      default:
        if (static_cast<unsigned char>(c) < 0x20 && c != '\t' && c != '\n' && c != '\r') out += "\xef\xbf\xbd";
        else out += c;
    }
  }
  return out;
}

std::string FindingLine(const Finding& f) {
  std::string line = fmt::format("{} [{}] ", SeverityName(f.severity), CheckName(f.check));
  if (!f.field.empty() && !f.message.starts_with(f.field)) line += f.field + ": ";
  return line + f.message;
}

}  // namespace

std::string Summary(const Report& report) {
  std::string line = fmt::format("{} checked", Plural(report.CheckedTotal(), "object", "objects"));
  if (report.mode == "files") line += fmt::format(" in {}", Plural(report.files, "file", "files"));
  else line += " in the cluster";
  line += fmt::format(": {}, {}", Plural(report.errors, "error", "errors"),
                      Plural(report.warnings, "warning", "warnings"));
  if (const size_t skipped = report.SkippedTotal(); skipped > 0)
    line += fmt::format("; {} of other groups skipped", Plural(skipped, "object", "objects"));
  if (report.unnamed > 0)
    line += fmt::format("; {} without apiVersion and kind skipped", Plural(report.unnamed, "document", "documents"));
  if (report.incomplete > 0)
    line += fmt::format("; {} could not be made", Plural(report.incomplete, "part of the check", "parts of the check"));
  if (!report.unreadable.empty()) {
    if (report.mode == "cluster") line += "; the cluster could not be checked";
    else line += fmt::format("; {} could not be read", Plural(report.unreadable.size(), "input", "inputs"));
  }
  return line;
}

std::string FormatText(const Report& report, const TextStyle& style) {
  std::string out;
  if (!style.quiet) {
    for (const ObjectFindings& group : report.objects) {
      out += Styled(style, kBold, ObjectTitle(group.object));
      out += '\n';
      for (const Finding& f : group.findings) {
        const bool error = f.severity == Severity::kError;
        out += "  ";
        out += Styled(style, error ? kRed : kYellow, SeverityName(f.severity));
        out += FindingLine(f).substr(SeverityName(f.severity).size());
        out += '\n';
      }
    }
    // The plan is information: no finding, whatever --strict says.
    bool header = false;
    for (const MigrationStep& s : report.migration) {
      if (s.action == "absent" || s.action == "present") continue;
      if (!header) out += Styled(style, kBold, "Privilege migration the task would make (information)") + "\n";
      header = true;
      out += "  " + StepText(s) + "\n";
    }
  }
  out += Summary(report);
  out += '\n';
  return out;
}

std::string FormatJson(const Report& report) {
  JsonReport doc;
  doc.Mode = report.mode;
  doc.Counts = JsonCounts{static_cast<int64_t>(report.files),          static_cast<int64_t>(report.CheckedTotal()),
                          static_cast<int64_t>(report.SkippedTotal()), static_cast<int64_t>(report.errors),
                          static_cast<int64_t>(report.warnings),       static_cast<int64_t>(report.unnamed),
                          static_cast<int64_t>(report.incomplete)};
  if (report.mode == "cluster" && !report.server.empty()) doc.Cluster = JsonCluster{report.server, report.context};
  for (const auto& [kind, count] : report.checked) doc.Checked[kind] = static_cast<int64_t>(count);
  for (const auto& [key, count] : report.skipped) {
    const size_t space = key.find(' ');
    doc.Skipped.push_back(JsonSkipped{key.substr(0, space), key.substr(space + 1), static_cast<int64_t>(count)});
  }
  doc.Objects.reserve(report.objects.size());
  for (const ObjectFindings& group : report.objects) {
    JsonObject o{
        group.object.file, group.object.line, std::nullopt, group.object.kind, group.object.ns, group.object.name, {}};
    if (group.object.item >= 0) o.Item = group.object.item;
    for (const Finding& f : group.findings)
      o.Findings.push_back(JsonFinding{std::string(SeverityName(f.severity)), std::string(CheckName(f.check)), f.field,
                                       f.message});
    doc.Objects.push_back(std::move(o));
  }
  for (const auto& [input, message] : report.unreadable) doc.Unreadable.push_back(JsonUnreadable{input, message});
  if (report.migration_planned) {
    doc.Migration.emplace();
    for (const MigrationStep& s : report.migration) {
      JsonStep step{s.action, s.kind, s.ns, s.name, s.role, s.subject, std::nullopt};
      if (s.kind == "RoleBinding") step.Subjects = s.subjects;
      doc.Migration->push_back(std::move(step));
    }
  }
  std::string out = support::EncodeJson(doc);
  out += '\n';
  return out;
}

}  // namespace vantrell::preflight

namespace vantrell::preflight {

std::string FormatJunit(const Report& report, bool strict) {
  // One test case per object with findings, per input that could not be read, and one for the
  // objects checked: a CI system shows the findings as failed tests.
  std::string cases;
  size_t tests = 1, failures = 0, errors = 0;
  for (const ObjectFindings& group : report.objects) {
    ++tests;
    std::string failed, noted;
    for (const Finding& f : group.findings) {
      const bool fails = f.severity == Severity::kError || strict;
      (fails ? failed : noted) += FindingLine(f) + "\n";
    }
    const std::string& o = group.object.file;
    cases += fmt::format("    <testcase classname=\"{}\" name=\"{}\">\n", Xml(o.empty() ? std::string("cluster") : o),
                         Xml(ObjectTitle(group.object)));
    if (!failed.empty()) {
      ++failures;
      cases += fmt::format("      <failure message=\"{}\" type=\"finding\">{}</failure>\n",
                           Xml(failed.substr(0, failed.find('\n'))), Xml(failed));
    }
    if (!noted.empty()) cases += fmt::format("      <system-out>{}</system-out>\n", Xml(noted));
    cases += "    </testcase>\n";
  }
  for (const auto& [input, message] : report.unreadable) {
    ++tests, ++errors;
    cases += fmt::format(
        "    <testcase classname=\"{}\" name=\"could not be checked\">\n      <error message=\"{}\" "
        "type=\"unreadable\">{}</error>\n    </testcase>\n",
        Xml(input.empty() ? std::string("input") : input), Xml(message), Xml(message));
  }
  cases += fmt::format("    <testcase classname=\"{}\" name=\"{}\"/>\n", report.mode, Xml(Summary(report)));
  return fmt::format(
      "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
      "<testsuites name=\"vantrell-preflight\" tests=\"{0}\" failures=\"{1}\" errors=\"{2}\">\n"
      "  <testsuite name=\"vantrell-preflight {3}\" tests=\"{0}\" failures=\"{1}\" errors=\"{2}\">\n"
      "{4}  </testsuite>\n</testsuites>\n",
      tests, failures, errors, report.mode, cases);
}

}  // namespace vantrell::preflight
