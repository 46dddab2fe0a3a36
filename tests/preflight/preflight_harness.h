// Helpers of the vantrell-preflight tests: the real binary run as a subprocess, the fixture
// tree, the JSON report checked against the schema docs/preflight.md documents, and a table form
// of expected findings.
#pragma once

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "tests/testutil/subprocess.h"
#include "tests/testutil/temp_dir.h"

namespace vantrell::preflight_test {

using Json = nlohmann::ordered_json;

struct Outcome {
  int status = -1;
  std::string out;
  std::string err;
};

inline Outcome RunPreflight(const std::vector<std::string>& args, const std::vector<std::string>& env = {},
                            const std::string& stdin_path = "/dev/null") {
  // The caller's KUBECONFIG must not leak into a test; `env` wins over these.
  std::vector<std::string> full_env;
  for (std::string fallback : {"KUBECONFIG=", "NO_COLOR="}) {
    bool given = false;
    for (const std::string& e : env) given = given || e.starts_with(fallback);
    if (!given) full_env.push_back(fallback);
  }
  full_env.insert(full_env.end(), env.begin(), env.end());
  const testutil::ProcessResult r = testutil::RunProcess(VANTRELL_PREFLIGHT_PATH, args, full_env, stdin_path);
  return Outcome{r.status, r.out, r.err};
}

inline std::string Fixture(const std::string& relative) {
  return std::string(VANTRELL_SOURCE_DIR) + "/tests/preflight/fixtures/" + relative;
}

inline std::string ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

inline void WriteFile(const std::string& path, const std::string& text) {
  std::ofstream out(path, std::ios::binary);
  out << text;
  ASSERT_TRUE(out.good()) << path;
}

// Checks `value` against `schema` for the parts of JSON Schema the report's schema uses: type
// (one or a list), enum, minimum, required, properties, additionalProperties (false or a
// schema), items. Adds a failure naming the path of every mismatch.
inline void CheckSchema(const Json& schema, const Json& value, const std::string& path) {
  auto type_ok = [&](const std::string& t) {
    if (t == "object") return value.is_object();
    if (t == "array") return value.is_array();
    if (t == "string") return value.is_string();
    if (t == "integer") return value.is_number_integer();
    if (t == "null") return value.is_null();
    if (t == "boolean") return value.is_boolean();
    return false;
  };
  if (schema.contains("type")) {
    bool ok = false;
    if (schema["type"].is_array()) {
      for (const Json& t : schema["type"]) ok = ok || type_ok(t.get<std::string>());
    } else {
      ok = type_ok(schema["type"].get<std::string>());
    }
    if (!ok) {
      ADD_FAILURE() << path << ": " << value.dump() << " is not of type " << schema["type"].dump();
      return;
    }
  }
  if (schema.contains("enum")) {
    bool found = false;
    for (const Json& e : schema["enum"]) found = found || e == value;
    if (!found) ADD_FAILURE() << path << ": " << value.dump() << " is not one of " << schema["enum"].dump();
  }
  if (schema.contains("minimum") && value.is_number() && value.get<double>() < schema["minimum"].get<double>())
    ADD_FAILURE() << path << ": " << value.dump() << " is below " << schema["minimum"].dump();
  if (value.is_object()) {
    if (schema.contains("required"))
      for (const Json& key : schema["required"])
        if (!value.contains(key.get<std::string>())) ADD_FAILURE() << path << ": no member " << key;
    for (const auto& [key, member] : value.items()) {
      if (schema.contains("properties") && schema["properties"].contains(key)) {
        CheckSchema(schema["properties"][key], member, path + "." + key);
      } else if (schema.contains("additionalProperties")) {
        const Json& extra = schema["additionalProperties"];
        if (extra.is_boolean() && !extra.get<bool>())
          ADD_FAILURE() << path << ": member " << key << " is not in the schema";
        else if (extra.is_object()) CheckSchema(extra, member, path + "." + key);
      }
    }
  }
  if (value.is_array() && schema.contains("items")) {
    for (size_t i = 0; i < value.size(); ++i)
      CheckSchema(schema["items"], value[i], path + "[" + std::to_string(i) + "]");
  }
}

// Checks a report against preflight/report.schema.json.
inline void ExpectMatchesSchema(const Json& doc) {
  static const Json schema = Json::parse(ReadFile(std::string(VANTRELL_SOURCE_DIR) + "/preflight/report.schema.json"));
  CheckSchema(schema, doc, "$");
}

// A JSON report as the binary wrote it, checked against the schema (every report a test reads).
inline Json ParseReport(const std::string& out) {
  Json doc = Json::parse(out);
  ExpectMatchesSchema(doc);
  return doc;
}

// One expected finding; `message` is the start of the finding's message.
struct Expected {
  int line;
  std::string kind, ns, name, severity, check, field, message;
};

// The findings of the report, flattened in order, must be `want` (objects of `file`; a line
// of 0 is not compared, for cluster objects).
inline void ExpectFindings(const Json& doc, const std::string& file, const std::vector<Expected>& want) {
  std::vector<std::pair<Json, Json>> got;
  for (const Json& o : doc["objects"])
    for (const Json& f : o["findings"]) got.emplace_back(o, f);
  ASSERT_EQ(got.size(), want.size()) << doc["objects"].dump(2);
  for (size_t i = 0; i < want.size(); ++i) {
    const auto& [o, f] = got[i];
    const Expected& w = want[i];
    SCOPED_TRACE("finding " + std::to_string(i) + ": " + f.dump());
    if (!file.empty()) {
      EXPECT_EQ(o.value("file", ""), file);
    }
    if (w.line != 0) {
      EXPECT_EQ(o.value("line", 0), w.line);
    }
    EXPECT_EQ(o["kind"], w.kind);
    EXPECT_EQ(o["namespace"], w.ns);
    EXPECT_EQ(o["name"], w.name);
    EXPECT_EQ(f["severity"], w.severity);
    EXPECT_EQ(f["check"], w.check);
    EXPECT_EQ(f["field"], w.field);
    EXPECT_TRUE(f["message"].get<std::string>().starts_with(w.message)) << f["message"];
  }
}

}  // namespace vantrell::preflight_test
