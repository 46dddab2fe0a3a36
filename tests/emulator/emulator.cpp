// The public face of the emulator: set-up, credentials, kubeconfig files, direct state access.
#include "tests/emulator/emulator.h"

#include <openssl/rand.h>
#include <sys/stat.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "tests/emulator/objects.h"
#include "tests/emulator/server.h"
#include "tests/emulator/wire.h"

namespace vantrell::emulator {
namespace {

namespace fs = std::filesystem;

// Each byte becomes two hex digits, high half first: 0xAF gives "af", and 16 bytes give 32
// characters.
std::string RandomHex(size_t bytes) {
  std::vector<unsigned char> b(bytes);
  RAND_bytes(b.data(), static_cast<int>(b.size()));
  static const char digits[] = "0123456789abcdef";
  std::string out;
  for (unsigned char c : b) {
    out += digits[c >> 4];
    out += digits[c & 15];
  }
  return out;
}

std::string MakeTempDir() {
  const char* base = std::getenv("TMPDIR");
  // An empty TMPDIR counts as unset. mkdtemp replaces the six X characters in place, so afterwards
  // `pattern` is the path of the new directory.
  std::string pattern = std::string(base && *base ? base : "/tmp") + "/vantrell-emulator-XXXXXX";
  if (!mkdtemp(pattern.data())) throw std::runtime_error("emulator: mkdtemp failed");
  return pattern;
}

bool WriteFile(const std::string& path, const std::string& text, bool secret) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out << text;
  // Closing before the state is read makes a failed flush, such as on a full disk, count in the
  // returned result.
  out.close();
  if (secret) ::chmod(path.c_str(), 0600);
  return static_cast<bool>(out);
}

std::string Base64(const std::string& in) {
  // Four characters for every three bytes begun, plus one for the NUL that EVP_EncodeBlock
  // appends. For 4 input bytes that is 4 * 2 + 1 = 9; the call returns 8 and the resize drops the
  // NUL. The output has no line breaks, so it fits on one YAML line.
  std::string out(4 * ((in.size() + 2) / 3) + 1, '\0');
  int n = EVP_EncodeBlock(reinterpret_cast<unsigned char*>(out.data()),
                          reinterpret_cast<const unsigned char*>(in.data()), static_cast<int>(in.size()));
  out.resize(static_cast<size_t>(n));
  return out;
}

// A YAML double-quoted scalar: JSON string escapes are valid in it.
std::string Quoted(const std::string& s) { return Json(s).dump(); }

// Builds the whole CRD from the type's table entry, already in the state an API server leaves it
// in after accepting the names. It sets no uid or creationTimestamp; Put fills those in.
Json CrdFor(const ResourceType& type) {
  Json names = Json::object();
  names["plural"] = type.resource;
  names["singular"] = type.singular;
  if (!type.short_names.empty()) names["shortNames"] = type.short_names;
  names["kind"] = type.kind;
  names["listKind"] = type.list_kind();
  Json schema = Json::object();
  // The schema accepts an object with whatever fields it has, so custom objects need no field list
  // here. The nested braces become a JSON object because each inner pair starts with a string.
  schema["openAPIV3Schema"] = {{"type", "object"}, {"x-kubernetes-preserve-unknown-fields", true}};
  Json version = Json::object();
  version["name"] = "v1";
  version["served"] = true;
  version["storage"] = true;
  version["schema"] = schema;
  Json spec = Json::object();
  spec["group"] = type.group;
  spec["names"] = names;
  spec["scope"] = "Namespaced";
  spec["versions"] = Json::array({version});
  Json crd = Json::object();
  crd["kind"] = "CustomResourceDefinition";
  crd["apiVersion"] = "apiextensions.k8s.io/v1";
  crd["metadata"] = {{"name", type.crd_name()}};
  crd["spec"] = spec;
  Json status = Json::object();
  status["acceptedNames"] = names;
  status["storedVersions"] = Json::array({"v1"});
  crd["status"] = status;
  return crd;
}

}  // namespace

// ---------------------------------------------------------------- Fault shorthands

namespace {
// The part every shorthand shares: which requests, how many, and what is done to them.
Fault Scripted(std::string method, std::string path_prefix, Fault::Action action, int count) {
  // Fields not set here keep the defaults of Fault, so `skip` is 0 and `path_regex` is empty.
  // Callers can still change the fault they get back before adding it.
  Fault f;
  f.method = std::move(method);
  f.path_prefix = std::move(path_prefix);
  f.action = action;
  f.count = count;
  return f;
}
}  // namespace

Fault Fault::StatusAnswer(std::string method, std::string path_prefix, int code, std::string reason,
                          std::string message, int count) {
  Fault f = Scripted(std::move(method), std::move(path_prefix), Action::kStatus, count);
  f.code = code;
  f.reason = std::move(reason);
  f.message = std::move(message);
  return f;
}

Fault Fault::PlainText(std::string method, std::string path_prefix, int code, std::string body, int count) {
  Fault f = Scripted(std::move(method), std::move(path_prefix), Action::kPlainText, count);
  f.code = code;
  f.body = std::move(body);
  return f;
}

// Leaves `body` empty and the content encoding unset; a test that wants particular bytes sets them
// on the returned fault.
Fault Fault::Garbled(std::string method, std::string path_prefix, int count) {
  return Scripted(std::move(method), std::move(path_prefix), Action::kGarbled, count);
}

Fault Fault::Stall(std::string method, std::string path_prefix, std::chrono::milliseconds duration, int count) {
  Fault f = Scripted(std::move(method), std::move(path_prefix), Action::kStall, count);
  f.stall = duration;
  return f;
}

Fault Fault::Drop(std::string method, std::string path_prefix, int count) {
  return Scripted(std::move(method), std::move(path_prefix), Action::kDrop, count);
}

Fault Fault::CutBody(std::string method, std::string path_prefix, size_t cut_after, int count) {
  Fault f = Scripted(std::move(method), std::move(path_prefix), Action::kCutBody, count);
  f.cut_after = cut_after;
  return f;
}

Fault Fault::ShortBody(std::string method, std::string path_prefix, size_t cut_after, int count) {
  Fault f = Scripted(std::move(method), std::move(path_prefix), Action::kShortBody, count);
  f.cut_after = cut_after;
  return f;
}

Fault Fault::ApplyThenDrop(std::string method, std::string path_prefix, int count) {
  return Scripted(std::move(method), std::move(path_prefix), Action::kApplyThenDrop, count);
}

Fault Fault::Hold(std::string method, std::string path_prefix, int count) {
  return Scripted(std::move(method), std::move(path_prefix), Action::kHold, count);
}

Fault Fault::HoldApplied(std::string method, std::string path_prefix, int count) {
  return Scripted(std::move(method), std::move(path_prefix), Action::kHoldApplied, count);
}

// Overrides the matching fields of the fault passed in, along with its `skip` and `count`; only
// what it does to the request survives. Nth(2, Fault::Drop("GET", "/apis", 5)) lets two requests
// through and drops the third, whatever its method and path, once.
Fault Fault::Nth(int k, Fault fault) {
  fault.method.clear();
  fault.path_prefix.clear();
  fault.path_regex.clear();
  fault.skip = k;
  fault.count = 1;
  return fault;
}

// ---------------------------------------------------------------- Emulator

Emulator::Emulator(EmulatorOptions options) : impl_(std::make_unique<EmulatorCore>(options)) {
  // The order matters: the CA must exist before it can sign the server certificate, and the
  // temporary directory before ca_file() can name a path in it.
  impl_->ca = std::make_unique<CertificateAuthority>("vantrell-emulator-ca");
  impl_->server_cert = impl_->ca->IssueServer();
  impl_->temp_dir = MakeTempDir();
  WriteFile(ca_file(), impl_->ca->cert_pem(), false);
  impl_->default_token = "emulator-token-" + RandomHex(16);
  // No lock is taken because the server has not been started yet; later changes go through
  // AddToken, which locks.
  impl_->tokens[impl_->default_token] = "admin";
  if (options.install_korvane_crds) InstallKorvaneCrds();
}

Emulator::~Emulator() {
  // The server stops first, so that no request is being answered while the rest is torn down. The
  // remove_all form with an error code does not throw on a file system error, which a destructor
  // must not let out. Paths from ca_file() are dead after this.
  impl_->Stop();
  std::error_code ignored;
  fs::remove_all(impl_->temp_dir, ignored);
}

bool Emulator::Start() { return impl_->Start(); }
void Emulator::Stop() { impl_->Stop(); }
int Emulator::port() const { return impl_->port; }
// When the options ask for port 0 the system picks the number while the server starts, so the
// result is useful only after Start.
std::string Emulator::url() const { return "https://127.0.0.1:" + std::to_string(port()); }
std::string Emulator::ca_pem() const { return impl_->ca->cert_pem(); }
std::string Emulator::ca_file() const { return impl_->temp_dir + "/ca.crt"; }
std::string Emulator::default_token() const { return impl_->default_token; }

void Emulator::AddToken(const std::string& token, const std::string& user) {
  // Tokens and basic users are read by the server while tests add to them, hence the shared mutex.
  // Adding a known token again gives it the new user.
  std::lock_guard<std::mutex> lock(impl_->auth_mutex);
  impl_->tokens[token] = user;
}

void Emulator::AddBasicUser(const std::string& username, const std::string& password) {
  std::lock_guard<std::mutex> lock(impl_->auth_mutex);
  impl_->basic_users[username] = password;
}

ClientCert Emulator::IssueClientCert(const std::string& cn) {
  // "system:masters" is the group Kubernetes gives unrestricted rights; it goes into the
  // certificate as its organization.
  IssuedCert c = impl_->ca->IssueClient(cn, "system:masters");
  return {c.cert_pem, c.key_pem};
}

ClientCert Emulator::IssueForeignClientCert(const std::string& cn) {
  std::lock_guard<std::mutex> lock(impl_->auth_mutex);
  // The second CA is made on first use, here or in foreign_ca_pem, whichever comes first. Doing it
  // under the lock keeps it to one CA, so the certificate and the PEM belong together.
  if (!impl_->foreign_ca) impl_->foreign_ca = std::make_unique<CertificateAuthority>("unrelated-ca");
  IssuedCert c = impl_->foreign_ca->IssueClient(cn);
  return {c.cert_pem, c.key_pem};
}

std::string Emulator::foreign_ca_pem() {
  std::lock_guard<std::mutex> lock(impl_->auth_mutex);
  if (!impl_->foreign_ca) impl_->foreign_ca = std::make_unique<CertificateAuthority>("unrelated-ca");
  return impl_->foreign_ca->cert_pem();
}

// Writes the YAML by hand into a string and the side files as it goes, then the kubeconfig itself
// last. A failed side file does not stop the work; it only makes the result false. Base64 text
// goes in bare, while strings from outside pass through Quoted so that special characters cannot
// break the YAML.
bool Emulator::WriteKubeconfig(const std::string& path, const KubeconfigOptions& o) {
  const fs::path config(path);
  const fs::path dir = config.has_parent_path() ? config.parent_path() : fs::path(".");
  const std::string stem = config.stem().string();
  // A file beside the kubeconfig, named relative to it or absolutely.
  // The CA is always "ca.crt"; other files are named after the kubeconfig.
  auto beside = [&](const std::string& suffix, const std::string& text, bool secret, std::string* ref) {
    // For "/tmp/x/admin.yaml" the token file is "/tmp/x/admin.token", but the CA is
    // "/tmp/x/ca.crt" and is shared by all kubeconfigs written to that directory. The file always
    // lands in `dir`; `relative_paths` changes only how it is referred to.
    const std::string name = suffix == "ca.crt" ? suffix : stem + suffix;
    *ref = o.relative_paths ? name : fs::absolute(dir / name).lexically_normal().string();
    return WriteFile((dir / name).string(), text, secret);
  };
  bool ok = true;
  std::ostringstream y;
  y << "apiVersion: v1\nkind: Config\nclusters:\n- name: emulator\n  cluster:\n";
  y << "    server: " << Quoted(o.server.empty() ? url() : o.server) << "\n";
  // Skipping verification wins over `ca_data`: no CA is written in any form, as the two settings
  // contradict each other.
  if (o.insecure_skip_tls_verify) {
    y << "    insecure-skip-tls-verify: true\n";
  } else if (o.ca_data) {
    y << "    certificate-authority-data: " << Base64(ca_pem()) << "\n";
  } else {
    std::string ref;
    // The call stands before `&& ok` on purpose: the other way round, an earlier failure would
    // keep this file from being written.
    ok = beside("ca.crt", ca_pem(), false, &ref) && ok;
    y << "    certificate-authority: " << Quoted(ref) << "\n";
  }
  // The line is left open, because kNone finishes it with " {}" while every other credential
  // starts with a line break and indented members.
  y << "users:\n- name: emulator-user\n  user:";
  // A token given in the options is not registered here, so the caller has to add it with
  // AddToken; the basic user below is registered.
  const std::string token = o.token.empty() ? default_token() : o.token;
  switch (o.credential) {
    case Credential::kToken: y << "\n    token: " << Quoted(token) << "\n"; break;
    case Credential::kTokenFile: {
      std::string ref;
      ok = beside(".token", token, true, &ref) && ok;
      y << "\n    tokenFile: " << Quoted(ref) << "\n";
      break;
    }
    case Credential::kClientCertFiles: {
      ClientCert cert = IssueClientCert(o.cert_cn);
      std::string cert_ref, key_ref;
      ok = beside(".crt", cert.cert_pem, false, &cert_ref) && ok;
      ok = beside(".key", cert.key_pem, true, &key_ref) && ok;
      y << "\n    client-certificate: " << Quoted(cert_ref) << "\n";
      y << "    client-key: " << Quoted(key_ref) << "\n";
      break;
    }
    case Credential::kClientCertData: {
      ClientCert cert = IssueClientCert(o.cert_cn);
      y << "\n    client-certificate-data: " << Base64(cert.cert_pem) << "\n";
      y << "    client-key-data: " << Base64(cert.key_pem) << "\n";
      break;
    }
    case Credential::kBasic:
      AddBasicUser(o.username, o.password);
      y << "\n    username: " << Quoted(o.username) << "\n";
      y << "    password: " << Quoted(o.password) << "\n";
      break;
    case Credential::kNone: y << " {}\n"; break;
  }
  y << "contexts:\n- name: emulator\n  context:\n    cluster: emulator\n    user: emulator-user\n";
  if (!o.context_namespace.empty()) y << "    namespace: " << Quoted(o.context_namespace) << "\n";
  y << "current-context: emulator\n";
  // Written as a secret, since the token, password or private key may stand in the file itself.
  // WriteFile comes first so that the kubeconfig exists even when a side file failed.
  return WriteFile(path, y.str(), true) && ok;
}

// Builds the new policy on a copy of the current one and swaps it in only after every object was
// accepted, so an error leaves the old policy in force. The lock is held from the copy to the
// swap; two calls at once would otherwise lose one set of additions.
std::string Emulator::EnforceRbac(const Json& objects) {
  const Json* list = &objects;
  Json single = Json::array();
  if (objects.is_object() && objects.contains("items")) {
    list = &objects["items"];
  } else if (objects.is_object()) {
    // A lone object is wrapped in an array so that the loop below has one shape to handle.
    single.push_back(objects);
    list = &single;
  }
  if (!list->is_array()) return "RBAC objects must be an object, an array or a List";
  std::lock_guard<std::mutex> lock(impl_->rbac_mutex);
  auto policy = impl_->rbac ? std::make_shared<RbacPolicy>(*impl_->rbac) : std::make_shared<RbacPolicy>();
  for (const Json& o : *list) {
    std::string error = policy->Add(o);
    if (!error.empty()) return error;
  }
  // This also happens for an empty list: enforcement is then on, with a policy that has gained
  // nothing.
  impl_->rbac = std::move(policy);
  return "";
}

void Emulator::SetServeV1beta1(bool serve) { impl_->serve_v1beta1 = serve; }

// Calling this again replaces the CRDs but keeps their uid and creation time, because Put takes
// both from the stored object.
void Emulator::InstallKorvaneCrds() {
  for (const ResourceType& t : ResourceTypes())
    if (t.custom) Put(CrdFor(t));
}

void Emulator::AddFault(Fault fault) {
  std::lock_guard<std::mutex> lock(impl_->fault_mutex);
  impl_->faults.push_back(std::move(fault));
}

void Emulator::ClearFaults() {
  std::lock_guard<std::mutex> lock(impl_->fault_mutex);
  // Requests already being held are kept apart from the fault list, so they still need Release or
  // DropHeld.
  impl_->faults.clear();
}

size_t Emulator::Handshakes() const {
  std::lock_guard<std::mutex> lock(impl_->connection_mutex);
  return impl_->handshakes;
}

std::vector<HeldRequest> Emulator::Held() const {
  std::lock_guard<std::mutex> lock(impl_->stop_mutex);
  std::vector<HeldRequest> out;
  for (const auto& [id, h] : impl_->held)
    if (h.decision == HeldDecision::kWaiting) out.push_back(h.request);
  return out;
}

bool Emulator::WaitForHeld(size_t count, std::chrono::milliseconds timeout) const {
  std::unique_lock<std::mutex> lock(impl_->stop_mutex);
  // The condition is checked before the first wait and after each wake-up, so stray wake-ups do no
  // harm and a `count` of 0 returns true at once. The mutex is free during the wait, which lets
  // server threads add held requests.
  return impl_->stop_cv.wait_for(lock, timeout, [&] {
    size_t waiting = 0;
    for (const auto& [id, h] : impl_->held) waiting += h.decision == HeldDecision::kWaiting ? 1 : 0;
    return waiting >= count;
  });
}

void Emulator::Release(uint64_t id) { impl_->DecideHeld(id, HeldDecision::kGoOn); }

void Emulator::DropHeld(uint64_t id) { impl_->DecideHeld(id, HeldDecision::kDrop); }

size_t Emulator::PendingFaults() const {
  std::lock_guard<std::mutex> lock(impl_->fault_mutex);
  size_t n = 0;
  // Adds up answers, not entries: faults with counts 1 and 3 give 4. Requests still to be let
  // through by `skip` are not included.
  for (const Fault& f : impl_->faults) n += static_cast<size_t>(f.count);
  return n;
}

std::vector<RecordedRequest> Emulator::Requests() const {
  std::lock_guard<std::mutex> lock(impl_->log_mutex);
  std::vector<RecordedRequest> out;
  // Copies are returned, so the caller's list does not change when more requests arrive or
  // ClearRequests runs.
  for (const auto& [seq, r] : impl_->log) out.push_back(r);
  return out;
}

void Emulator::ClearRequests() {
  std::lock_guard<std::mutex> lock(impl_->log_mutex);
  impl_->log.clear();
}

std::string Emulator::Put(const Json& object, Json* stored) {
  if (!object.is_object()) return "object is not a JSON object";
  std::string group, version;
  SplitApiVersion(object.value("apiVersion", ""), &group, &version);
  // Only the group and kind choose the type, so v1 and v1beta1 objects reach the same one. The
  // store is not asked, so a custom object is accepted even while its CRD is absent.
  const ResourceType* type = FindKind(group, object.value("kind", ""));
  if (!type)
    return "no served resource for apiVersion \"" + object.value("apiVersion", "") + "\" kind \"" +
           object.value("kind", "") + "\"";
  Json o = object;
  // The index operator creates a missing member as null, so absent and malformed metadata both end
  // up as an empty object.
  if (!o["metadata"].is_object()) o["metadata"] = Json::object();
  // This reference points into `o`, whose members sit in a vector: adding a top-level member to
  // `o` could leave it dangling. It must not be used after ApplyRbacDefaults or the move into
  // Write.
  Json& meta = o["metadata"];
  const std::string name = MetaString(o, "name");
  if (name.empty()) return "object has no metadata.name";
  // The namespace is settled before the lookup, because it is part of the key: "default" when
  // missing, and none for cluster-scoped types.
  if (type->namespaced && MetaString(o, "namespace").empty()) meta["namespace"] = "default";
  if (!type->namespaced) meta.erase("namespace");
  // Held from the lookup through the write, so that no other writer can replace or delete the
  // object between them and make the uid chosen below wrong.
  auto lock = impl_->store.Lock();
  ObjectPtr current = impl_->store.Find(*type, MetaString(o, "namespace"), name);
  // A replaced object keeps its identity: a uid given by the caller wins, then the stored one,
  // then a new one. The creation time below follows the same order.
  if (MetaString(o, "uid").empty()) meta["uid"] = current ? MetaString(*current, "uid") : NewUid();
  if (!meta.contains("creationTimestamp") || meta["creationTimestamp"].is_null())
    meta["creationTimestamp"] = current ? (*current)["metadata"]["creationTimestamp"] : Json(NowRfc3339());
  if (!type->rbac && !meta.contains("generation")) meta["generation"] = 1;
  if (type->rbac) ApplyRbacDefaults(o);
  ObjectPtr written = impl_->store.Write(*type, std::move(o));
  if (stored) *stored = *written;
  return "";
}

std::optional<Json> Emulator::Get(const std::string& group, const std::string& resource, const std::string& ns,
                                  const std::string& name) const {
  const ResourceType* type = FindResource(group, resource);
  if (!type) return std::nullopt;
  // An unknown resource and a missing object give the same empty result. The object is copied
  // while the lock is held.
  auto lock = impl_->store.Lock();
  ObjectPtr o = impl_->store.Find(*type, ns, name);
  if (!o) return std::nullopt;
  return *o;
}

std::vector<Json> Emulator::List(const std::string& group, const std::string& resource, const std::string& ns) const {
  std::vector<Json> out;
  const ResourceType* type = FindResource(group, resource);
  if (!type) return out;
  auto lock = impl_->store.Lock();
  for (const ObjectPtr& o : impl_->store.Items(*type, ns)) out.push_back(*o);
  return out;
}

bool Emulator::Delete(const std::string& group, const std::string& resource, const std::string& ns,
                      const std::string& name) {
  const ResourceType* type = FindResource(group, resource);
  if (!type) return false;
  auto lock = impl_->store.Lock();
  // Looking up and erasing under one lock makes the result reliable: true means that this call
  // removed the object.
  if (!impl_->store.Find(*type, ns, name)) return false;
  impl_->store.Erase(*type, ns, name);
  return true;
}

// Brings all three accepted forms down to one list, then stores it through Put. Errors in the form
// are found before anything is stored, but when Put refuses an object, those before it in the list
// stay.
std::string Emulator::LoadState(const Json& state) {
  std::vector<Json> objects;
  if (state.is_array()) {
    objects.assign(state.begin(), state.end());
  } else if (state.is_object() && state.contains("items") && state["items"].is_array()) {
    objects.assign(state["items"].begin(), state["items"].end());
  } else if (state.is_object()) {
    // {"<group>/<version>": {"<resource>": [objects]}}: type members may be left out.
    for (auto gv = state.begin(); gv != state.end(); ++gv) {
      if (!gv.value().is_object()) return "state member \"" + gv.key() + "\" is not an object";
      std::string group, version;
      SplitApiVersion(gv.key(), &group, &version);
      for (auto res = gv.value().begin(); res != gv.value().end(); ++res) {
        const ResourceType* type = FindResource(group, res.key());
        if (!type) return "no served resource \"" + res.key() + "\" in " + gv.key();
        if (!res.value().is_array()) return "state member \"" + res.key() + "\" is not a list";
        // Each object is copied so that kind and apiVersion can be filled in from the two
        // surrounding keys; values it already has are kept.
        for (Json o : res.value()) {
          if (!o.is_object()) return "an object of \"" + res.key() + "\" is not an object";
          if (!o.contains("kind")) o["kind"] = type->kind;
          if (!o.contains("apiVersion")) o["apiVersion"] = gv.key();
          objects.push_back(std::move(o));
        }
      }
    }
  } else {
    return "state is neither a list of objects nor an object";
  }
  for (const Json& o : objects)
    if (std::string error = Put(o); !error.empty()) return error;
  return "";
}

std::string Emulator::LoadStateFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return "cannot read " + path;
  try {
    return LoadState(Json::parse(in));
  } catch (const std::exception& e) {
    return path + ": " + e.what();
  }
}

Json Emulator::DumpState() const {
  Json items = Json::array();
  {
    // The lock covers only the copying; the list around the items is put together after it is
    // released.
    auto lock = impl_->store.Lock();
    for (const auto& [type, object] : impl_->store.All()) {
      Json o = *object;
      // Objects are written in their type's preferred version, whichever version they were stored
      // with. LoadState can read the result back through its "items" form, and Put then keeps the
      // uids and creation times.
      o["apiVersion"] = type->preferred_api_version();
      items.push_back(std::move(o));
    }
  }
  Json list = Json::object();
  list["kind"] = "List";
  list["apiVersion"] = "v1";
  list["metadata"] = Json::object();
  list["items"] = std::move(items);
  return list;
}

}  // namespace vantrell::emulator
