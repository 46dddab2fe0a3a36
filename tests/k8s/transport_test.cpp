// The transport against the emulator over real HTTPS: gzip asked for and decoded (whole,
// several members, corrupt, cut short), bodies received into storage reserved from their
// announced length, the one connection the three clients of a run share, and writes never
// sent twice when their connection dies unanswered.
#include <gtest/gtest.h>

#include <zlib.h>

#include <string>
#include <vector>

#include "crd/client.h"
#include "k8s/rest.h"
#include "k8s/transport.h"
#include "tests/emulator/emulator.h"
#include "tests/k8s/connect.h"
#include "tests/testutil/emulator_client.h"

namespace vantrell::k8stest {
namespace {

using emulator::EmulatorOptions;
using emulator::Fault;
using emulator::Json;

// Adds fn-0 to fn-(count-1), so 300 objects end at fn-299. An ASSERT returns from this helper
// only, which is why it must be void; the calling test goes on after a failure.
void PutFunctions(emulator::Emulator& emu, size_t count) {
  for (size_t i = 0; i < count; ++i) {
    const std::string n = std::to_string(i);
    ASSERT_EQ(emu.Put(Json{{"apiVersion", "korvane.io/v1"},
                           {"kind", "Function"},
                           {"metadata", {{"name", "fn-" + n}, {"namespace", "default"}, {"labels", {{"n", n}}}}},
                           {"spec", {{"package", {{"packageref", {{"namespace", "default"}, {"name", "p" + n}}}}}}}}),
              "");
  }
}

// The gzip form of `text`, one member.
std::string Gzip(const std::string& text) {
  // Zeroed allocator fields make zlib use its default allocation functions.
  z_stream zs{};
  // Adding 16 to MAX_WBITS (15) gives 31, which selects a gzip header and trailer instead of the
  // zlib ones.
  EXPECT_EQ(deflateInit2(&zs, Z_BEST_SPEED, Z_DEFLATED, 16 + MAX_WBITS, 8, Z_DEFAULT_STRATEGY), Z_OK);
  // deflateBound needs the initialised stream and returns the worst-case size, so the single
  // Z_FINISH call below always has room to reach Z_STREAM_END.
  std::string out(deflateBound(&zs, text.size()), '\0');
  zs.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(text.data()));
  zs.avail_in = static_cast<uInt>(text.size());
  zs.next_out = reinterpret_cast<Bytef*>(out.data());
  zs.avail_out = static_cast<uInt>(out.size());
  EXPECT_EQ(deflate(&zs, Z_FINISH), Z_STREAM_END);
  // The unused tail has to go: leftover zero bytes would follow the member as garbage, and the
  // cuts made from packed.size() would miss their place.
  out.resize(zs.total_out);
  deflateEnd(&zs);
  return out;
}

// The 1024-byte threshold lies between the two kinds of answer asked for here: the list of 300
// functions is above it and the list limited to one is below.
TEST(Transport, CompressedAnswersAreDecodedAndCompressionCanBeTurnedOff) {
  auto f = Connect({.install_korvane_crds = true, .gzip_from_bytes = 1024});
  ASSERT_TRUE(f);
  PutFunctions(*f->emu, 300);
  struct Case {
    std::string name;
    bool disable;
    std::string sent_encoding;
    bool compressed;
  };
  const std::vector<Case> cases = {{"Asked", false, "gzip", true}, {"Disabled", true, "", false}};
  std::vector<std::string> bodies;
  for (const Case& k : cases) {
    SCOPED_TRACE(k.name);
    k8s::RestConfig cfg = KorvaneConfig(*f);
    // KorvaneConfig returns a fresh copy, so this setting does not carry over to the next case.
    cfg.DisableCompression = k.disable;
    auto c = k8s::RESTClient::New(cfg);
    ASSERT_TRUE(c);
    // Leaves exactly the Do and the Receive below in the list when its size is checked.
    f->emu->ClearRequests();
    auto body = (*c)->Get().Resource("functions").Do();
    ASSERT_TRUE(body) << body.error().text();
    // Streamed in pieces, the decoded bytes are the same.
    std::string pieces;
    size_t calls = 0;
    auto streamed = (*c)->Get().Resource("functions").Receive([&](std::string_view b) {
      pieces.append(b);
      ++calls;
      return true;
    });
    ASSERT_TRUE(streamed) << streamed.error().text();
    EXPECT_EQ(pieces, *body);
    EXPECT_GT(calls, 0u);
    const auto reqs = f->emu->Requests();
    ASSERT_EQ(reqs.size(), 2u);
    for (const auto& r : reqs) EXPECT_EQ(r.accept_encoding, k.sent_encoding);
    if (k.compressed) {
      // The bodies look the same to the caller either way, so only the byte count on the server
      // side shows that compression took place. A decoded body of 90000 bytes, for example, must
      // have been sent in fewer than 30000.
      EXPECT_LT(reqs[0].answer_bytes * 3, body->size());
    } else {
      EXPECT_EQ(reqs[0].answer_bytes, body->size());
    }
    // A small answer goes uncompressed either way.
    auto small = (*c)->Get().Resource("functions").Param("limit", "1").Do();
    ASSERT_TRUE(small) << small.error().text();
    EXPECT_EQ(f->emu->Requests().back().answer_bytes, small->size());
    bodies.push_back(*body);
  }
  // Turning compression off must not change what the caller receives; finding the last function
  // also shows that the list is complete.
  EXPECT_EQ(bodies[0], bodies[1]);
  EXPECT_NE(bodies[0].find("\"fn-299\""), std::string::npos);
}

// Each body goes through both Do and Receive, since a streaming caller must learn of a damaged
// body just as a buffering one does. One client serves all 14 passes, so a failed decode must not
// spoil the requests after it.
TEST(Transport, CompressedBodiesThatAreNotWholeFail) {
  auto f = Connect({.install_korvane_crds = true});
  ASSERT_TRUE(f);
  auto c = k8s::RESTClient::New(KorvaneConfig(*f));
  ASSERT_TRUE(c);
  const std::string text = R"({"kind":"FunctionList","items":[],"metadata":{"resourceVersion":"5"}})";
  const std::string packed = Gzip(text);
  const std::string url = "Get \"" + f->emu->url() + "/apis/korvane.io/v1/functions\": ";
  struct Case {
    std::string name;
    std::string body;     // sent with Content-Encoding: gzip
    std::string decoded;  // when it decodes
    std::string error;    // else the error's text, or its start
  };
  std::string corrupt = packed;
  // A gzip header without optional fields takes 10 bytes, so index 12 falls in the compressed data
  // and the header stays valid.
  corrupt[12] = static_cast<char>(corrupt[12] ^ 0x55);
  // The gzip trailer is 8 bytes, a checksum and a length. Cutting 3 leaves all the compressed data
  // but only 5 trailer bytes, so the decoder has to insist on the trailer and not stop once the
  // text is out.
  const std::vector<Case> cases = {
      {"Whole", packed, text, ""},
      {"TwoMembers", Gzip(text.substr(0, 20)) + Gzip(text.substr(20)), text, ""},
      {"CutShort", packed.substr(0, packed.size() / 2), "", url + "unexpected EOF"},
      {"CutInTheTrailer", packed.substr(0, packed.size() - 3), "", url + "unexpected EOF"},
      {"Corrupt", corrupt, "", url + "gzip: "},
      {"GarbageAfterTheMember", packed + "garbage", "", url + "gzip: "},
      {"NotGzipAtAll", text, "", url + "gzip: "},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.name);
    for (bool stream : {false, true}) {
      SCOPED_TRACE(stream ? "Receive" : "Do");
      Fault answer = Fault::Garbled("GET", "/apis/korvane.io/v1/functions");
      answer.body = k.body;
      answer.content_encoding = "gzip";
      // Added anew in each pass, for the one request that follows. The plain request after the
      // loops succeeds only if no fault is left over.
      f->emu->AddFault(answer);
      std::string got;
      std::optional<Error> failed;
      if (stream) {
        auto r = (*c)->Get().Resource("functions").Receive([&](std::string_view b) {
          got.append(b);
          return true;
        });
        if (!r) failed = r.error();
      } else {
        auto r = (*c)->Get().Resource("functions").Do();
        if (r) got = *r;
        else failed = r.error();
      }
      if (k.error.empty()) {
        ASSERT_FALSE(failed) << failed->text();
        EXPECT_EQ(got, k.decoded);
      } else {
        ASSERT_TRUE(failed);
        // A match at position 0 makes the expected text a prefix, so the cases ending in "gzip: "
        // leave the decoder's own detail open.
        EXPECT_EQ(failed->text().rfind(k.error, 0), 0u) << failed->text();
      }
    }
  }
  // The connection serves the next request.
  EXPECT_TRUE((*c)->Get().Resource("functions").Do());
}

TEST(Transport, BodyOfAnnouncedLengthLeavesRoomForPadding) {
  auto f = Connect({.install_korvane_crds = true});
  ASSERT_TRUE(f);
  PutFunctions(*f->emu, 500);
  auto c = k8s::RESTClient::New(KorvaneConfig(*f));
  ASSERT_TRUE(c);
  auto body = (*c)->Get().Resource("functions").Do();
  ASSERT_TRUE(body) << body.error().text();
  ASSERT_GT(body->size(), 50000u);
  // With the check below, this holds the capacity between one and two paddings above the body
  // size. The lower bound gives a parser its room to read past the end without a reallocation.
  EXPECT_GE(body->capacity(), body->size() + k8s::Transport::kBodyPadding);
  // Reserved once from the announced length, not grown by doubling past it.
  EXPECT_LT(body->capacity(), body->size() + 2 * k8s::Transport::kBodyPadding);
}

TEST(Transport, TheClientsOfARunShareOneConnection) {
  testutil::TempDir dir("vantrell-shared");
  ASSERT_TRUE(dir.ok());
  emulator::Emulator emu({.install_korvane_crds = true});
  ASSERT_TRUE(emu.Start());
  const std::string kubeconfig = dir.File("kubeconfig");
  ASSERT_TRUE(emu.WriteKubeconfig(kubeconfig));
  // MakeKorvaneClient takes no path, so the variable must be set before the call. It applies to
  // the whole process.
  ASSERT_EQ(setenv("KUBECONFIG", kubeconfig.c_str(), 1), 0);
  auto clients = crd::MakeKorvaneClient();
  ASSERT_TRUE(clients) << clients.error().text();
  // Handshakes is a running total, so the checks below compare differences from this point.
  const size_t before = emu.Handshakes();
  // The four calls use all three clients, one of them twice. A client with its own connection
  // would push the handshake count above one.
  ASSERT_TRUE(clients->apiExtClient->ApiextensionsV1beta1().CustomResourceDefinitions().Get("functions.korvane.io"));
  ASSERT_TRUE(clients->korvaneClient.Functions("")->List({}));
  ASSERT_TRUE(clients->kubernetesClient->RbacV1beta1().RoleBindings("default").Create([] {
    k8s::RoleBinding rb;
    rb.Metadata.Name = "rb";
    rb.RoleRef = {.APIGroup = "rbac.authorization.k8s.io", .Kind = "ClusterRole", .Name = "r"};
    return rb;
  }()));
  ASSERT_TRUE(clients->korvaneClient.Packages("default")->List({}));
  EXPECT_EQ(emu.Handshakes() - before, 1u);
  EXPECT_EQ(emu.Requests().size(), 4u);
  // A client made on its own has a connection of its own.
  auto own = k8s::RESTClient::New(clients->korvaneClient.crdClient->Config());
  ASSERT_TRUE(own);
  ASSERT_TRUE((*own)->Get().Resource("functions").Do());
  // The count is still taken from `before`: one handshake for the shared connection plus one for
  // the separate client.
  EXPECT_EQ(emu.Handshakes() - before, 2u);
}

// A connection that dies after the request left and before any byte of the answer: libcurl
// would send the request again by itself on a fresh connection when the dead one was reused.
// A write must go out once (the server may have made the change); a read or a delete may be
// sent again. The faulted request always follows a read on the connection, so it is one that
// libcurl would reuse.
TEST(Transport, AWriteWhoseConnectionDiesUnansweredIsNotSentAgain) {
  struct Case {
    std::string name;
    std::string method;
    bool applied;  // the fault closes the connection after applying (else before)
    size_t sent;   // how many times the server received it
    bool succeeds;
    bool stored;   // the function exists afterwards
    std::string error;  // the end of the error's text
  };
  const std::string not_again =
      "the connection was closed after the request was sent and before any answer; it is not sent again, as the "
      "server may have applied it";
  const std::vector<Case> cases = {
      {"CreateAppliedThenReset", "POST", true, 1, false, true, not_again},
      {"CreateResetBeforeApplying", "POST", false, 1, false, false, not_again},
      {"UpdateAppliedThenReset", "PUT", true, 1, false, true, not_again},
      {"PatchAppliedThenReset", "PATCH", true, 1, false, true, not_again},
      {"ReadAppliedThenReset", "GET", true, 2, true, true, ""},
      // Sent again, the delete finds the function gone.
      {"DeleteAppliedThenReset", "DELETE", true, 2, false, false, "not found"},
  };
  const std::string path = "/apis/korvane.io/v1/namespaces/default/functions";
  auto function = [](const std::string& rv) {
    Json f = {{"apiVersion", "korvane.io/v1"},
              {"kind", "Function"},
              {"metadata", {{"name", "f"}, {"namespace", "default"}}},
              {"spec", Json::object()}};
    if (!rv.empty()) f["metadata"]["resourceVersion"] = rv;
    return f;
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.name);
    auto f = Connect({.install_korvane_crds = true});
    ASSERT_TRUE(f);
    Json stored;
    if (k.method != "POST") {
      ASSERT_EQ(f->emu->Put(function(""), &stored), "");
    }
    auto c = k8s::RESTClient::New(KorvaneConfig(*f));
    ASSERT_TRUE(c);
    ASSERT_TRUE((*c)->Get().Namespace("default").Resource("functions").Do());
    const size_t handshakes = f->emu->Handshakes();
    f->emu->ClearRequests();
    f->emu->AddFault(k.applied ? Fault::ApplyThenDrop(k.method, path) : Fault::Drop(k.method, path));

    k8s::Request req = k.method == "PATCH" ? (*c)->Patch("application/merge-patch+json") : (*c)->Verb(k.method);
    req.Namespace("default").Resource("functions");
    if (k.method == "POST") req.Body(function("").dump());
    if (k.method == "PUT") req.Body(function(stored["metadata"]["resourceVersion"]).dump());
    if (k.method == "PATCH") req.Body(R"({"metadata":{"labels":{"a":"b"}}})");
    if (k.method != "POST") req.Name("f");
    auto answer = req.Do();
    EXPECT_EQ(answer.has_value(), k.succeeds) << (answer ? "" : answer.error().text());
    if (!answer) {
      EXPECT_TRUE(answer.error().text().ends_with(k.error)) << answer.error().text();
    }
    EXPECT_EQ(f->emu->Requests().size(), k.sent);
    for (const auto& r : f->emu->Requests()) EXPECT_EQ(r.method, k.method);
    EXPECT_EQ(f->emu->Get("korvane.io", "functions", "default", "f").has_value(), k.stored);
    // The reads after it share a new connection: the faulted one is gone. A resent read or
    // delete went out on that new one; a write's resend, refused, left the connection libcurl
    // had opened for it.
    ASSERT_TRUE((*c)->Get().Namespace("default").Resource("functions").Do());
    ASSERT_TRUE((*c)->Get().Namespace("default").Resource("functions").Do());
    EXPECT_EQ(f->emu->Handshakes() - handshakes, k.error == not_again ? 2u : 1u);
  }
}

}  // namespace
}  // namespace vantrell::k8stest
