// The typed client of one kind of the resource group, in one namespace: one template over the
// kind, its list and their names, which every kind's file (crd/function.h ...) instantiates.
// The clients only build requests and decode answers: no retries, caching, validation or logs.
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <utility>

#include "crd/codec.h"
#include "crd/list_stream.h"
#include "crd/watch.h"
#include "k8s/meta.h"
#include "k8s/rest.h"
#include "k8s/scheme.h"
#include "support/error.h"

namespace vantrell::crd {

// The names of one kind: its kind and list kind as registered, and its resource on the wire.
struct ResourceNames {
  std::string_view kind;
  std::string_view list_kind;
  std::string_view resource;
};

// Receives the items of a streamed list one at a time (see ResourceInterface::ListEach).
template <class KindT>
using ItemVisitor = std::function<void(KindT& item)>;

// The operations on one kind in one namespace (the empty namespace: all namespaces), in this
// slot order. Every result is a new object decoded from the answer; on failure the error, which
// is the REST client's or the server's, classified (k8s/errors.h) and unchanged.
template <class KindT, class ListT>
class ResourceInterface {
 public:
  virtual ~ResourceInterface() = default;

  // POST {G}{N}/<resource> with `object` as the body; the server's copy. `object` is unchanged.
  virtual Expected<KindT> Create(const KindT& object) = 0;
  // DELETE {G}{N}/<resource>/<name>, with `options` as the body, or none when it is null.
  virtual Expected<void> Delete(const std::string& name, const k8s::DeleteOptions* options) = 0;
  // GET {G}{N}/<resource>/<name>; no get options are sent.
  virtual Expected<KindT> Get(const std::string& name) = 0;
  // GET {G}{N}/<resource> with the query made from `options`.
  virtual Expected<ListT> List(k8s::ListOptions options) = 0;
  // The request List sends, with the answer read as it arrives: each item is decoded into one
  // record, reused for every item, and handed to `visit` (which may move from it; it holds only
  // that item), in list order; then the list's own members come back (kind, apiVersion,
  // metadata; Items absent). Memory holds one item at a time, whatever the list's size.
  // An error (for the same answer the text List gives, or the transfer's) means the list was
  // incomplete: the items visited before it are a part of the list, not to be acted on.
  // `visit` runs on the calling thread while the list is still arriving over this client's
  // connection: it must not send requests through the same client.
  virtual Expected<ListT> ListEach(k8s::ListOptions options, const ItemVisitor<KindT>& visit) = 0;
  // ListEach whose item record holds only the members the kind's support::JsonKeep names (for
  // a reader that needs a few of them; the others are empty): the items are read with the same
  // checks, so that the call fails exactly where ListEach fails, with the same error. A kind
  // without a JsonKeep gets whole records.
  virtual Expected<ListT> ListEachKept(k8s::ListOptions options, const ItemVisitor<KindT>& visit) = 0;
  // PUT {G}{N}/<resource>/<object.Metadata.Name> with `object` as the body. `object` is unchanged.
  virtual Expected<KindT> Update(const KindT& object) = 0;
  // GET {G}/watch{N}/<resource> with the query made from `options`; returns once the stream is
  // open (or the answer an error). The `watch` option is not set: the path marks the request.
  virtual Expected<std::unique_ptr<WatchStream<KindT>>> Watch(k8s::ListOptions options) = 0;
};

// Adds the query parameters of `options`: every non-empty member under its JSON name
// (timeoutSeconds whenever given, even 0), never kind or apiVersion. The request sorts them by
// name and escapes them as a URL query does (space as "+").
void AddListOptions(k8s::Request& request, const k8s::ListOptions& options);

// The client of kind KindT (list ListT) named by `Names`; made by KorvaneClient's hand-out
// operations, owned by the caller, holding no state beyond its REST client and namespace.
template <class KindT, class ListT, const ResourceNames& Names>
class ResourceClient final : public ResourceInterface<KindT, ListT> {
 public:
  ResourceClient(std::shared_ptr<k8s::RESTClient> client, std::string ns)
      : client_(std::move(client)), namespace_(std::move(ns)) {}

  Expected<KindT> Create(const KindT& object) override {
    k8s::Request r = client_->Post();
    r.Namespace(namespace_).Resource(std::string(Names.resource)).Body(Encoder(object, Names.kind));
    return Decoded<KindT>(r.Do());
  }

  Expected<void> Delete(const std::string& name, const k8s::DeleteOptions* options) override {
    k8s::Request r = client_->Delete();
    r.Namespace(namespace_).Resource(std::string(Names.resource)).Name(name);
    if (options) r.Body(Encoder(*options, "DeleteOptions"));
    auto body = r.Do();
    if (!body) return Fail(std::move(body.error()));
    return {};
  }

  Expected<KindT> Get(const std::string& name) override {
    k8s::Request r = client_->Get();
    r.Namespace(namespace_).Resource(std::string(Names.resource)).Name(name);
    return Decoded<KindT>(r.Do());
  }

  Expected<ListT> List(k8s::ListOptions options) override { return Decoded<ListT>(ListRequest(options).Do()); }

  Expected<ListT> ListEach(k8s::ListOptions options, const ItemVisitor<KindT>& visit) override {
    k8s::Request r = ListRequest(options);
    return ReceiveList<KindT, ListT>(r, visit);
  }

  Expected<ListT> ListEachKept(k8s::ListOptions options, const ItemVisitor<KindT>& visit) override {
    k8s::Request r = ListRequest(options);
    return ReceiveList<KindT, ListT, support::kJsonKeepsSome<KindT>>(r, visit);
  }

  Expected<KindT> Update(const KindT& object) override {
    k8s::Request r = client_->Put();
    r.Namespace(namespace_)
        .Resource(std::string(Names.resource))
        .Name(object.Metadata.Name)
        .Body(Encoder(object, Names.kind));
    return Decoded<KindT>(r.Do());
  }

  Expected<std::unique_ptr<WatchStream<KindT>>> Watch(k8s::ListOptions options) override {
    // The stream holds a connection of its own, so that this client (shared by every typed
    // client of the process) stays free for other requests while the watch is open.
    auto own = k8s::RESTClient::New(client_->Config());
    if (!own) return Fail(std::move(own.error()));
    k8s::Request r = (*own)->Get();
    r.Prefix("watch").Namespace(namespace_).Resource(std::string(Names.resource));
    AddListOptions(r, options);
    auto connection = WatchConnection::Open(std::move(*own), std::move(r));
    if (!connection) return Fail(std::move(connection.error()));
    return std::make_unique<WatchStream<KindT>>(std::move(*connection));
  }

 private:
  // GET {G}{N}/<resource> with the query made from `options`: the one request of List and of
  // its streamed forms.
  k8s::Request ListRequest(const k8s::ListOptions& options) {
    k8s::Request r = client_->Get();
    r.Namespace(namespace_).Resource(std::string(Names.resource));
    AddListOptions(r, options);
    return r;
  }

  // Encodes when the request is built, under the group version it goes to.
  template <class T>
  static k8s::BodyEncoder Encoder(const T& object, std::string_view kind) {
    return [&object, kind](const k8s::GroupVersion& gv) { return EncodeWire(object, kind, gv.String()); };
  }

  template <class T>
  static Expected<T> Decoded(Expected<std::string> body) {
    if (!body) return Fail(std::move(body.error()));
    // The transport leaves room after the body for the parser: no copy of a large answer.
    static_assert(k8s::Transport::kBodyPadding >= support::kJsonPadding);
    return DecodeWireInPlace<T>(*body);
  }

  std::shared_ptr<k8s::RESTClient> client_;
  std::string namespace_;
};

// Binds KindT to Names.kind and ListT to Names.list_kind under `gv`, with the list and delete
// options beside them (already bound pairs stay as they are).
template <class KindT, class ListT, const ResourceNames& Names>
void RegisterKind(k8s::Scheme& scheme, const k8s::GroupVersion& gv) {
  scheme.AddKnownType<KindT>(gv, std::string(Names.kind));
  scheme.AddKnownType<ListT>(gv, std::string(Names.list_kind));
  scheme.AddKnownType<k8s::ListOptions>(gv, "ListOptions");
  scheme.AddKnownType<k8s::DeleteOptions>(gv, "DeleteOptions");
}

}  // namespace vantrell::crd
