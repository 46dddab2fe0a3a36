// Standard Base64 (RFC 4648 alphabet, with padding), the one codec of the program: byte
// strings in JSON, the *-data fields of a kubeconfig, basic authentication and the
// certificate authority handed to exec plugins.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace vantrell::support {

// Appends the encoding of `bytes` to `out`.
void AppendBase64(std::string& out, std::string_view bytes);

// The encoding of `bytes`.
std::string Base64Encode(std::string_view bytes);

// Decodes `text` into `out` (replacing its contents) strictly, like Go's StdEncoding: line feeds
// and carriage returns inside the text are skipped, unused low bits of the last symbol are
// accepted. On failure returns false with `bad_offset` (if given) set to the input byte where
// decoding failed.
bool Base64Decode(std::string_view text, std::vector<uint8_t>& out, size_t* bad_offset = nullptr);

// As above, the decoded bytes as a string, or nullopt.
std::optional<std::string> Base64Decode(std::string_view text, size_t* bad_offset = nullptr);

// "illegal base64 data at input byte <n>", the decoder's error text.
std::string Base64ErrorText(size_t bad_offset);

}  // namespace vantrell::support
