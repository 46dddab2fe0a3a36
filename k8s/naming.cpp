/*
 * Checks names, label keys, label values and ports against Kubernetes' rules, and builds the text
 * for each rule broken. The string checks test length and pattern independently and append to one
 * vector, so a value that is both too long and malformed reports both, length first.
 * IsQualifiedName cuts a key in two and passes a non-empty prefix to IsDNS1123Subdomain, labelling
 * whatever comes back. The constants compiled into the matchers are also the ones quoted in the
 * messages, so the two stay in step.
 */
#include "k8s/naming.h"

#include <algorithm>

#include <fmt/format.h>
#include <re2/re2.h>

namespace vantrell::k8s {
namespace {

// Latin-1 mode makes the patterns work on bytes; they only name ASCII characters, so any
// other byte simply fails to match, as it does in Kubernetes' own matcher.
RE2::Options ByteOptions() {
  RE2::Options options;
  options.set_encoding(RE2::Options::EncodingLatin1);
  options.set_log_errors(false);
  return options;
}

// Each pattern is compiled on first use (thread-safe static) and only read afterwards.
const RE2& Dns1123LabelRe() {
  static const RE2 re(kDNS1123LabelFmt, ByteOptions());
  return re;
}
const RE2& Dns1123SubdomainRe() {
  static const RE2 re(kDNS1123SubdomainFmt, ByteOptions());
  return re;
}
const RE2& LabelValueRe() {
  static const RE2 re(kLabelValueFmt, ByteOptions());
  return re;
}
const RE2& QualifiedNameRe() {
  static const RE2 re(kQualifiedNameFmt, ByteOptions());
  return re;
}

constexpr std::string_view kDNS1123LabelErrMsg =
    "a DNS-1123 label must consist of lower case alphanumeric characters or '-', and must "
    "start and end with an alphanumeric character";
constexpr std::string_view kDNS1123SubdomainErrMsg =
    "a DNS-1123 subdomain must consist of lower case alphanumeric characters, '-' or '.', and "
    "must start and end with an alphanumeric character";
constexpr std::string_view kLabelValueErrMsg =
    "a valid label must be an empty string or consist of alphanumeric characters, '-', '_' or "
    "'.', and must start and end with an alphanumeric character";
constexpr std::string_view kQualifiedNameErrMsg =
    "must consist of alphanumeric characters, '-', '_' or '.', and must start and end with an "
    "alphanumeric character";

// The message starts at "must consist" with no subject, because callers put their own in front: "a
// qualified name " or "name part ".
std::string QualifiedNamePatternError() {
  return RegexError(kQualifiedNameErrMsg, kQualifiedNameFmt, {"MyName", "my.name", "123-abc"});
}

}  // namespace

std::string EmptyError() { return "must be non-empty"; }

std::string MaxLenError(size_t length) { return fmt::format("must be no more than {} characters", length); }

std::string InclusiveRangeError(int64_t lo, int64_t hi) {
  return fmt::format("must be between {} and {}, inclusive", lo, hi);
}

std::string RegexError(std::string_view msg, std::string_view fmt, std::initializer_list<std::string_view> examples) {
  std::string out(msg);
  if (examples.size() == 0) {
    out += " (regex used for validation is '";
  } else {
    out += " (e.g. ";
    bool first = true;
    for (std::string_view example : examples) {
      if (!first) out += " or ";
      first = false;
      out += '\'';
      out += example;
      // The separator follows every example, the last included, because more text comes after it:
      // {"my-name", "123-abc"} gives "(e.g. 'my-name', or '123-abc', regex used for validation is
      // '".
      out += "', ";
    }
    out += "regex used for validation is '";
  }
  out += fmt;
  out += "')";
  return out;
}

std::vector<std::string> IsDNS1123Label(std::string_view value) {
  std::vector<std::string> errs;
  if (value.size() > kDNS1123LabelMaxLength) errs.push_back(MaxLenError(kDNS1123LabelMaxLength));
  // The patterns carry no anchors, so FullMatch is essential: a partial match would accept
  // "My-name" on the strength of "y-name".
  if (!RE2::FullMatch(value, Dns1123LabelRe())) {
    errs.push_back(RegexError(kDNS1123LabelErrMsg, kDNS1123LabelFmt, {"my-name", "123-abc"}));
  }
  return errs;
}

// Only the total length is limited here, not that of each dot-separated part: a single part of 100
// letters passes.
std::vector<std::string> IsDNS1123Subdomain(std::string_view value) {
  std::vector<std::string> errs;
  if (value.size() > kDNS1123SubdomainMaxLength) {
    errs.push_back(MaxLenError(kDNS1123SubdomainMaxLength));
  }
  if (!RE2::FullMatch(value, Dns1123SubdomainRe())) {
    errs.push_back(RegexError(kDNS1123SubdomainErrMsg, kDNS1123SubdomainFmt, {"example.com"}));
  }
  return errs;
}

std::vector<std::string> IsQualifiedName(std::string_view value) {
  std::vector<std::string> errs;
  // Only the number of "/" matters beyond the first one, so count instead of splitting.
  const size_t slashes = static_cast<size_t>(std::count(value.begin(), value.end(), '/'));
  std::string_view name = value;
  if (slashes >= 2) {
    errs.push_back("a qualified name " + QualifiedNamePatternError() +
                   " with an optional DNS subdomain prefix and '/' (e.g. 'example.com/MyName')");
    // With two or more slashes there is no single split into prefix and name, so checking stops
    // here.
    return errs;
  }
  if (slashes == 1) {
    const size_t slash = value.find('/');
    std::string_view prefix = value.substr(0, slash);
    // "example.com/MyName" gives "example.com" and "MyName"; "/x" leaves the prefix empty and "x/"
    // the name.
    name = value.substr(slash + 1);
    if (prefix.empty()) {
      errs.push_back("prefix part " + EmptyError());
    } else {
      for (std::string& msg : IsDNS1123Subdomain(prefix)) errs.push_back("prefix part " + msg);
    }
  }
  if (name.empty()) {
    errs.push_back("name part " + EmptyError());
  } else if (name.size() > kQualifiedNameMaxLength) {
    errs.push_back("name part " + MaxLenError(kQualifiedNameMaxLength));
  }
  // This runs even after the checks above have failed. The pattern needs at least one alphanumeric
  // character, so an empty name gets two messages.
  if (!RE2::FullMatch(name, QualifiedNameRe())) {
    errs.push_back("name part " + QualifiedNamePatternError());
  }
  return errs;
}

std::vector<std::string> IsValidLabelValue(std::string_view value) {
  std::vector<std::string> errs;
  if (value.size() > kLabelValueMaxLength) errs.push_back(MaxLenError(kLabelValueMaxLength));
  // The whole pattern is optional, which is what lets the empty value through.
  if (!RE2::FullMatch(value, LabelValueRe())) {
    errs.push_back(RegexError(kLabelValueErrMsg, kLabelValueFmt, {"MyValue", "my_value", "12345"}));
  }
  return errs;
}

// The 64-bit parameter lets out-of-range input arrive intact; narrowed to 16 bits, 65537 would
// pass as 1.
std::vector<std::string> IsValidPortNum(int64_t port) {
  if (port >= 1 && port <= 65535) return {};
  return {InclusiveRangeError(1, 65535)};
}

}  // namespace vantrell::k8s
