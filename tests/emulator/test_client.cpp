/*
 * Sends one blocking HTTPS request per call through libcurl and collects the reply in an
 * HttpAnswer. The Send overloads fill in defaults from the emulator, its token or its CA, and end
 * in SendTo, which configures a fresh handle, runs it and frees it. Two callbacks append the body
 * and headers as they arrive, and the body callback can cut an endless stream short.
 */
#include "tests/emulator/test_client.h"

#include <curl/curl.h>

#include <algorithm>

namespace vantrell::emulator {
namespace {

struct Sink {
  std::string* body;
  int stop_after_lines;
};

// Newlines are counted over the whole body so far, so a line split between chunks still counts.
// The chunk is kept entire: with a limit of 2, "a\nb\nc" leaves the partial "c" in the body.
// Returning a count other than the one received makes libcurl abort with CURLE_WRITE_ERROR.
size_t OnBody(char* data, size_t size, size_t n, void* user) {
  auto* sink = static_cast<Sink*>(user);
  sink->body->append(data, size * n);
  if (sink->stop_after_lines > 0 && std::count(sink->body->begin(), sink->body->end(), '\n') >= sink->stop_after_lines)
    return 0;  // enough: abort the transfer
  return size * n;
}

size_t OnHeader(char* data, size_t size, size_t n, void* user) {
  static_cast<std::string*>(user)->append(data, size * n);
  return size * n;
}

// CURL_BLOB_COPY makes libcurl take its own copy, so `pem` need not outlive this call.
void Blob(CURL* curl, CURLoption option, const std::string& pem) {
  curl_blob blob{const_cast<char*>(pem.data()), pem.size(), CURL_BLOB_COPY};
  curl_easy_setopt(curl, option, &blob);
}

}  // namespace

HttpAnswer Send(const Emulator& emulator, const HttpCall& call) {
  HttpCall with_ca = call;
  if (with_ca.auth.ca_pem.empty()) with_ca.auth.ca_pem = emulator.ca_pem();
  return SendTo(emulator.url(), with_ca);
}

HttpAnswer SendTo(const std::string& base_url, const HttpCall& call) {
  HttpAnswer answer;
  CURL* curl = curl_easy_init();
  std::string url = base_url + call.target;
  curl_easy_setopt(curl, CURLOPT_URL, url.c_str());
  curl_easy_setopt(curl, CURLOPT_CUSTOMREQUEST, call.method.c_str());
  // Keeps libcurl from using signals for timeouts, which is unsafe in a process with several
  // threads.
  curl_easy_setopt(curl, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(curl, CURLOPT_TIMEOUT_MS, call.timeout_ms);
  Blob(curl, CURLOPT_CAINFO_BLOB, call.auth.ca_pem);
  if (!call.auth.cert.cert_pem.empty()) {
    Blob(curl, CURLOPT_SSLCERT_BLOB, call.auth.cert.cert_pem);
    Blob(curl, CURLOPT_SSLKEY_BLOB, call.auth.cert.key_pem);
    curl_easy_setopt(curl, CURLOPT_SSLCERTTYPE, "PEM");
    curl_easy_setopt(curl, CURLOPT_SSLKEYTYPE, "PEM");
  }
  // curl_slist_append copies each string, but the list itself must live until the transfer ends.
  curl_slist* headers = nullptr;
  std::string auth_header;
  if (!call.auth.token.empty()) auth_header = "Authorization: Bearer " + call.auth.token;
  if (!auth_header.empty()) headers = curl_slist_append(headers, auth_header.c_str());
  if (!call.auth.basic.empty()) {
    curl_easy_setopt(curl, CURLOPT_HTTPAUTH, CURLAUTH_BASIC);
    curl_easy_setopt(curl, CURLOPT_USERPWD, call.auth.basic.c_str());
  }
  std::string type_header = "Content-Type: " + call.content_type;
  if (!call.content_type.empty()) headers = curl_slist_append(headers, type_header.c_str());
  const std::string accept_header = "Accept: " + call.accept;
  headers = curl_slist_append(headers, accept_header.c_str());
  curl_easy_setopt(curl, CURLOPT_HTTPHEADER, headers);
  // POST, PUT and PATCH send a body even when it is empty. libcurl does not copy POSTFIELDS, so
  // `call.body` must stay alive through the transfer; the explicit size lets it contain NUL bytes.
  // CUSTOMREQUEST keeps the method from turning into POST.
  if (!call.body.empty() || call.method == "POST" || call.method == "PUT" || call.method == "PATCH") {
    curl_easy_setopt(curl, CURLOPT_POSTFIELDS, call.body.data());
    curl_easy_setopt(curl, CURLOPT_POSTFIELDSIZE, static_cast<long>(call.body.size()));
  }
  Sink sink{&answer.body, call.stop_after_lines};
  curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, OnBody);
  curl_easy_setopt(curl, CURLOPT_WRITEDATA, &sink);
  curl_easy_setopt(curl, CURLOPT_HEADERFUNCTION, OnHeader);
  curl_easy_setopt(curl, CURLOPT_HEADERDATA, &answer.headers);
  CURLcode rc = curl_easy_perform(curl);
  // A write error is the expected end of a transfer with a line limit, so it is reported as
  // success.
  answer.curl_error = rc == CURLE_WRITE_ERROR && call.stop_after_lines > 0 ? 0 : rc;
  curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &answer.code);
  char* type = nullptr;
  curl_easy_getinfo(curl, CURLINFO_CONTENT_TYPE, &type);
  // The string belongs to the handle and must be copied before cleanup; it is null when the reply
  // had no content type.
  if (type) answer.content_type = type;
  curl_slist_free_all(headers);
  curl_easy_cleanup(curl);
  return answer;
}

HttpAnswer Send(const Emulator& emulator, const std::string& method, const std::string& target, const std::string& body,
                const std::string& content_type) {
  HttpCall call;
  call.method = method;
  call.target = target;
  call.body = body;
  call.content_type = content_type;
  call.auth.token = emulator.default_token();
  return Send(emulator, call);
}

}  // namespace vantrell::emulator
