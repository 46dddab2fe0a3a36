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
  static constexpr auto JsonFields() {
    return std::tuple{Field(&JsonFinding::Severity, "severity"), Field(&JsonFinding::Check, "check"),
                      Field(&JsonFinding::FieldName, "field"), Field(&JsonFinding::Message, "message")};
  }
};

struct JsonObject {
  std::string File;
  int64_t Line = 0;
  std::string Kind, Namespace, Name;
  std::vector<JsonFinding> Findings;
  static constexpr auto JsonFields() {
    return std::tuple{Field(&JsonObject::File, "file", kOmitEmpty), Field(&JsonObject::Line, "line", kOmitEmpty),
                      Field(&JsonObject::Kind, "kind"),           Field(&JsonObject::Namespace, "namespace"),
                      Field(&JsonObject::Name, "name"),           Field(&JsonObject::Findings, "findings")};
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
  int64_t Files = 0, Objects = 0, Skipped = 0, Errors = 0, Warnings = 0;
  static constexpr auto JsonFields() {
    return std::tuple{Field(&JsonCounts::Files, "files"), Field(&JsonCounts::Objects, "objects"),
                      Field(&JsonCounts::Skipped, "skipped"), Field(&JsonCounts::Errors, "errors"),
                      Field(&JsonCounts::Warnings, "warnings")};
  }
};

struct JsonStep {
  std::string Action, Kind, Namespace, Name, Role, Subject;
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
  static constexpr auto JsonFields() {
    return std::tuple{Field(&JsonReport::SchemaVersion, "schemaVersion"), Field(&JsonReport::Mode, "mode"),
                      Field(&JsonReport::Counts, "counts"),               Field(&JsonReport::Checked, "checked"),
                      Field(&JsonReport::Skipped, "skipped"),             Field(&JsonReport::Objects, "objects"),
                      Field(&JsonReport::Unreadable, "unreadable"),       Field(&JsonReport::Migration, "migration")};
  }
};

// ---- text ----

constexpr std::string_view kBold = "\x1b[1m";
constexpr std::string_view kRed = "\x1b[31m";
constexpr std::string_view kYellow = "\x1b[33m";
constexpr std::string_view kReset = "\x1b[0m";

std::string Styled(const TextStyle& style, std::string_view sgr, std::string_view text) {
  if (!style.colour) return std::string(text);
  return fmt::format("{}{}{}", sgr, text, kReset);
}

std::string Plural(size_t n, std::string_view one, std::string_view many) {
  return fmt::format("{} {}", n, n == 1 ? one : many);
}

std::string ObjectTitle(const ObjectKey& o) {
  std::string where = o.file.empty() ? std::string() : fmt::format("{}:{}: ", o.file, o.line);
  if (o.kind.empty()) return where.empty() ? std::string("(input)") : where.substr(0, where.size() - 1);
  if (o.ns.empty()) return fmt::format("{}{} {}", where, o.kind, o.name);
  return fmt::format("{}{} {}/{}", where, o.kind, o.ns, o.name);
}

}  // namespace

std::string Summary(const Report& report) {
  std::string line = fmt::format("{} checked", Plural(report.CheckedTotal(), "object", "objects"));
  if (report.mode == "files") line += fmt::format(" in {}", Plural(report.files, "file", "files"));
  else line += " in the cluster";
  line += fmt::format(": {}, {}", Plural(report.errors, "error", "errors"), Plural(report.warnings, "warning", "warnings"));
  if (const size_t skipped = report.SkippedTotal(); skipped > 0)
    line += fmt::format("; {} of other groups skipped", Plural(skipped, "object", "objects"));
  if (!report.unreadable.empty())
    line += fmt::format("; {} could not be read", Plural(report.unreadable.size(), "input", "inputs"));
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
        out += fmt::format(" [{}] ", f.check);
        if (!f.field.empty() && !f.message.starts_with(f.field)) out += f.field + ": ";
        out += f.message;
        out += '\n';
      }
    }
  }
  out += Summary(report);
  out += '\n';
  return out;
}

std::string FormatJson(const Report& report) {
  JsonReport doc;
  doc.Mode = report.mode;
  doc.Counts = JsonCounts{static_cast<int64_t>(report.files), static_cast<int64_t>(report.CheckedTotal()),
                          static_cast<int64_t>(report.SkippedTotal()), static_cast<int64_t>(report.errors),
                          static_cast<int64_t>(report.warnings)};
  for (const auto& [kind, count] : report.checked) doc.Checked[kind] = static_cast<int64_t>(count);
  for (const auto& [key, count] : report.skipped) {
    const size_t space = key.find(' ');
    doc.Skipped.push_back(JsonSkipped{key.substr(0, space), key.substr(space + 1), static_cast<int64_t>(count)});
  }
  doc.Objects.reserve(report.objects.size());
  for (const ObjectFindings& group : report.objects) {
    JsonObject o{group.object.file, group.object.line, group.object.kind, group.object.ns, group.object.name, {}};
    for (const Finding& f : group.findings)
      o.Findings.push_back(JsonFinding{std::string(SeverityName(f.severity)), f.check, f.field, f.message});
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
