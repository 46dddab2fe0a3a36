// Kubernetes' naming rules: DNS-1123 label and subdomain, qualified name (label keys), label
// value and port number. Each rule returns the messages that describe why a value breaks it,
// in Kubernetes' own words and order; an empty list means the value passes. Lengths are
// counted in bytes. The patterns are compiled once and only read, so every rule may be called
// from any number of threads at once.
#pragma once

#include <cstdint>
#include <initializer_list>
#include <string>
#include <string_view>
#include <vector>

namespace vantrell::k8s {

inline constexpr size_t kDNS1123LabelMaxLength = 63;
inline constexpr size_t kDNS1123SubdomainMaxLength = 253;
inline constexpr size_t kLabelValueMaxLength = 63;
inline constexpr size_t kQualifiedNameMaxLength = 63;

inline constexpr std::string_view kDNS1123LabelFmt = "[a-z0-9]([-a-z0-9]*[a-z0-9])?";
inline constexpr std::string_view kDNS1123SubdomainFmt =
    "[a-z0-9]([-a-z0-9]*[a-z0-9])?(\\.[a-z0-9]([-a-z0-9]*[a-z0-9])?)*";
inline constexpr std::string_view kLabelValueFmt = "(([A-Za-z0-9][-A-Za-z0-9_.]*)?[A-Za-z0-9])?";
inline constexpr std::string_view kQualifiedNameFmt = "([A-Za-z0-9][-A-Za-z0-9_.]*)?[A-Za-z0-9]";

// "must be non-empty".
std::string EmptyError();

// "must be no more than <n> characters".
std::string MaxLenError(size_t length);

// "must be between <lo> and <hi>, inclusive".
std::string InclusiveRangeError(int64_t lo, int64_t hi);

// The pattern message: `msg`, then " (e.g. " and each example as "'<ex>', " (every one but
// the first preceded by " or "), then "regex used for validation is '<fmt>')". Without
// examples: `msg` + " (regex used for validation is '<fmt>')".
std::string RegexError(std::string_view msg, std::string_view fmt,
                       std::initializer_list<std::string_view> examples = {});

// At most 63 bytes, all of them matching kDNS1123LabelFmt. The empty value fails.
std::vector<std::string> IsDNS1123Label(std::string_view value);

// At most 253 bytes, all of them matching kDNS1123SubdomainFmt. The empty value fails.
std::vector<std::string> IsDNS1123Subdomain(std::string_view value);

// A label key: an optional DNS-1123 subdomain prefix and "/", then a name part of at most 63
// bytes matching kQualifiedNameFmt. A value with two or more "/" gets one message only.
std::vector<std::string> IsQualifiedName(std::string_view value);

// A label value: empty, or at most 63 bytes matching kLabelValueFmt.
std::vector<std::string> IsValidLabelValue(std::string_view value);

// A TCP/UDP port: 1 to 65535 inclusive.
std::vector<std::string> IsValidPortNum(int64_t port);

}  // namespace vantrell::k8s
