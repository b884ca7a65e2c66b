#include "tests/support/alsa_devices.h"

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <system_error>
#include <unistd.h>

namespace fs = std::filesystem;

AlsaFolder::AlsaFolder() : temp("alsa"), dir(temp.path.string()), config(dir + "/asound.conf")
{
  // A game run as another user reads the configuration and writes its recording here too.
  if (!dir.empty())
    fs::permissions(dir, fs::perms::all);
}

std::string AlsaFolder::Path(const std::string& name) const
{
  return dir + "/" + name;
}

std::string NullPcm(const std::string& name)
{
  return "pcm." + name + " {\n  type null\n}\n";
}

// truncate false: the file of an earlier open is kept, and the next open starts a new one.
std::string FilePcm(const std::string& name, const std::string& file)
{
  return "pcm." + name + " {\n  type file\n  slave.pcm { type null }\n  file \"" + file +
         "\"\n  format \"raw\"\n  truncate false\n}\n";
}

std::string PulsePcm(const std::string& name, const std::string& socket)
{
  return "pcm." + name + " {\n  type pulse\n  server \"unix:" + socket + "\"\n}\n";
}

std::string MissingPcm(const std::string& name)
{
  return "pcm." + name + " {\n  type hw\n  card 99\n}\n";
}

void WriteAlsaConfig(const AlsaFolder& folder, const std::string& text)
{
  std::ofstream(folder.config + ".new") << text;
  fs::rename(folder.config + ".new", folder.config);
}

Env AlsaEnv(const AlsaFolder& folder, const std::string& device)
{
  return {{"ALSA_CONFIG_PATH", folder.config}, {"AUDIODEV", device}};
}

Samples FileDeviceRecording(const std::string& file)
{
  Samples all;
  for (int n = 0;; ++n) {
    char suffix[16] = "";
    if (n > 0)
      std::snprintf(suffix, sizeof suffix, ".%04d", n);
    std::string path = file + suffix;
    if (!fs::exists(path))
      return all;
    Samples part = RawFileSamples(path);
    all.insert(all.end(), part.begin(), part.end());
  }
}
