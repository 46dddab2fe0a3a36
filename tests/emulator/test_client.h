// A small libcurl client for the emulator's own tests.
#pragma once

#include <string>

#include "tests/emulator/emulator.h"

namespace vantrell::emulator {

struct ClientAuth {
  std::string token;               // Bearer token; empty: none
  ClientCert cert;                 // client certificate; empty: none
  std::string basic;               // "user:password"; empty: none
  std::string ca_pem;              // empty: the emulator's CA
};

struct HttpAnswer {
  long code = 0;  // 0 when no answer arrived
  int curl_error = 0;
  std::string body;
  std::string content_type;
  std::string headers;  // raw header block
};

struct HttpCall {
  std::string method = "GET";
  std::string target;  // path with query
  std::string body;
  std::string content_type;  // sent when not empty
  std::string accept = "application/json, */*";  // the Accept header
  ClientAuth auth;
  long timeout_ms = 20000;
  // > 0: stop reading once this many LF-terminated lines arrived (watch streams).
  int stop_after_lines = 0;
};

HttpAnswer Send(const Emulator& emulator, const HttpCall& call);
// The same against any base URL ("https://127.0.0.1:PORT"); `call.auth.ca_pem` must be set.
HttpAnswer SendTo(const std::string& base_url, const HttpCall& call);

// Shorthand: a call with the emulator's default token.
HttpAnswer Send(const Emulator& emulator, const std::string& method, const std::string& target,
                const std::string& body = "", const std::string& content_type = "");

}  // namespace vantrell::emulator
