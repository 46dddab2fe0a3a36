// The typed client of Package objects ("packages" on the wire).
#pragma once

#include "crd/typed_client.h"
#include "pkg/apis/v1/types.h"

namespace vantrell::crd {

inline constexpr ResourceNames kPackageNames{"Package", "PackageList", "packages"};

// Create, Delete, Get, List, Update and Watch of Package objects in one namespace.
using PackageInterface = ResourceInterface<v1::Package, v1::PackageList>;

// The implementation of PackageInterface; KorvaneClient::Packages hands it out.
using packageClient = ResourceClient<v1::Package, v1::PackageList, kPackageNames>;
extern template class ResourceClient<v1::Package, v1::PackageList, kPackageNames>;

}  // namespace vantrell::crd
