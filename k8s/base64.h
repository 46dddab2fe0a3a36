// Standard Base64 (RFC 4648, with padding) for the *-data fields of a kubeconfig and the
// certificate authority handed to exec plugins.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace vantrell::k8s {

std::string Base64Encode(std::string_view bytes);

// The decoded bytes, or nullopt with `bad_offset` set to the input byte where decoding failed.
// Line feeds and carriage returns inside the text are skipped, as Go's decoder does.
std::optional<std::string> Base64Decode(std::string_view text, size_t* bad_offset = nullptr);

// "illegal base64 data at input byte <n>", the decoder's error text.
std::string Base64ErrorText(size_t bad_offset);

}  // namespace vantrell::k8s
