// A private temporary directory for one test (or one part of a test), shared by every test area
// so that each makes and removes its scratch space the same way. Header-only: the repository root
// is on every target's include path, so a test needs no CMake change to use it.
#pragma once

#include <stdlib.h>

#include <filesystem>
#include <string>
#include <string_view>
#include <system_error>

namespace vantrell::testutil {

// A fresh directory "<temp dir>/<prefix>-XXXXXX" (temp dir: TMPDIR, else /tmp), made mode 0700
// by mkdtemp, removed with its content when the object goes. path() is empty when it could not
// be made; ok() says whether it was, so a test can assert on it.
class TempDir {
 public:
  explicit TempDir(std::string_view prefix = "vantrell-test") {
    std::error_code ec;
    const std::filesystem::path base = std::filesystem::temp_directory_path(ec);
    std::string pattern = (ec ? std::filesystem::path("/tmp") : base).string();
    pattern.append("/").append(prefix).append("-XXXXXX");
    if (::mkdtemp(pattern.data()) != nullptr) path_ = pattern;
  }
  ~TempDir() {
    std::error_code ec;
    if (!path_.empty()) std::filesystem::remove_all(path_, ec);
  }
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;

  bool ok() const { return !path_.empty(); }
  const std::string& path() const { return path_; }
  // The path of `name` inside the directory (not created).
  std::string File(const std::string& name) const { return path_ + "/" + name; }

 private:
  std::string path_;
};

}  // namespace vantrell::testutil
