// A folder of a test's own under /tmp, removed with everything in it when the test is done,
// passed or failed.
#pragma once

#include <cstdlib>
#include <filesystem>
#include <string>
#include <system_error>

struct TempFolder {
  // `what` names the folder for whoever finds one left by a test that was killed.
  explicit TempFolder(const std::string& what)
  {
    std::string name = "/tmp/gbe-" + what + "-XXXXXX";
    if (mkdtemp(name.data()))
      path = name;
  }
  ~TempFolder()
  {
    std::error_code ignored;
    if (!path.empty())
      std::filesystem::remove_all(path, ignored);
  }
  TempFolder(const TempFolder&) = delete;
  TempFolder& operator=(const TempFolder&) = delete;

  // Empty when the folder could not be made; a test asserts on it before using it.
  std::filesystem::path path;
};
