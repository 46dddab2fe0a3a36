// Where a validation fault of the platform's model lies in the object as written: the model
// names a field by its record ("ExecutionStrategy.MaxScale", "SecretReference.Namespace"),
// a person acting on it needs the JSON path ("spec.InvokeStrategy.ExecutionStrategy.MaxScale",
// "spec.secrets[1].namespace").
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "pkg/apis/v1/types.h"
#include "pkg/apis/v1/validation.h"

namespace vantrell::preflight {

// Turns the faults of one object, in the order its validation makes them, into JSON paths.
class FieldPaths {
 public:
  explicit FieldPaths(const v1::Function& o);
  explicit FieldPaths(const v1::Package& o);
  explicit FieldPaths(const v1::Environment& o);
  explicit FieldPaths(const v1::HTTPTrigger& o);
  explicit FieldPaths(const v1::KubernetesWatchTrigger& o);
  explicit FieldPaths(const v1::TimeTrigger& o);
  explicit FieldPaths(const v1::MessageQueueTrigger& o);
  explicit FieldPaths(const v1::Recorder& o);

  // The JSON path of the next fault, whose model field is `field`; the model's name when the
  // record is none of this object's.
  std::string Next(std::string_view field);

 private:
  // The faults of the record `model` (the model's record name) next in order lie under `json`;
  // `count` of them (a record of a list: its own faults), or any number when npos.
  struct Place {
    std::string_view model;
    std::string json;
    size_t count;
  };
  void Add(std::string_view model, std::string json, size_t count = std::string::npos);
  void Metadata(std::string_view kind);
  // A trigger's faults: its metadata, its spec (record `spec`), the function it names.
  void Trigger(std::string_view kind, std::string_view spec);
  std::vector<Place> places_;
};

}  // namespace vantrell::preflight
