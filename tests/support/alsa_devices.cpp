/*
 * Turns test settings into ALSA configuration text, and turns what the devices wrote back into
 * samples. A test joins device definitions, puts them in its folder with WriteAlsaConfig and
 * starts the game with AlsaEnv's variables. Afterwards ReadCard or FileDeviceRecording reads the
 * result, from the same file path that was given to CardPcm or FilePcm.
 */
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

std::string CardPcm(const std::string& name, const std::string& file, const TestCard& card)
{
  char speed[32];
  // Six decimals: 0.5 is written as 0.500000, but a speed under 0.0000005 would come out as zero,
  // which the card's ReadConfig refuses.
  std::snprintf(speed, sizeof speed, "%.6f", card.speed);
  return "pcm_type.gbe_card {\n  lib \"" GBE_TEST_CARD_PLUGIN "\"\n}\npcm." + name +
         " {\n  type gbe_card\n  file \"" + file + "\"\n  rate " + std::to_string(card.rate) +
         "\n  channels " + std::to_string(card.channels) + "\n  exclusive " +
         (card.exclusive ? "true" : "false") + "\n  speed " + speed + "\n  stall " +
         std::to_string(card.stallMs) + "\n  format " + card.format + "\n  access \"" +
         (card.mmapOnly ? "mmap" : "rw+mmap") + "\"\n  refuse \"" + card.refuse + "\"\n}\n";
}

std::string PlugPcm(const std::string& name, const std::string& slave)
{
  // The slave is given by name, so its own definition must be in the configuration too.
  return "pcm." + name + " {\n  type plug\n  slave.pcm \"" + slave +
         "\"\n  rate_converter \"linear\"\n}\n";
}

Samples CardRecording::Channel(const CardPlay& play, int channel) const
{
  Samples one;
  auto n = static_cast<std::size_t>(channels);
  // Frame f of a channel is at f * n + channel: with two channels, frame 10 of channel 1 is sample
  // 21. The bound on samples.size() ends the copy early if the events count more frames than the
  // file holds.
  for (std::size_t f = play.from; f < play.to && (f + 1) * n <= samples.size(); ++f)
    one.push_back(samples[f * n + static_cast<std::size_t>(channel)]);
  return one;
}

CardRecording ReadCard(const std::string& file, int channels)
{
  CardRecording r;
  r.channels = channels;
  r.samples = RawFileSamples(file);
  std::ifstream events(file + ".events");
  std::string what;
  std::int64_t ns = 0;
  std::size_t frame = 0;
  bool playing = false;
  while (events >> what >> ns >> frame) {
    if (what == "start") {
      // A player killed outright never says it stopped; what it played ends where the next
      // begins.
      if (playing)
        r.plays.back().to = frame;
      // A play starts out empty, and stays so if the events end before it does: Channel then
      // returns no samples for it.
      r.plays.push_back({.startNs = ns, .endNs = ns, .from = frame, .to = frame});
      playing = true;
    } else if ((what == "stop" || what == "xrun" || what == "close") && playing) {
      r.plays.back().endNs = ns;
      r.plays.back().to = frame;
      playing = false;
    }
    // The card's Close logs a stop before the close if it was still running, so the play has its
    // end by now. Only the first close counts: a later open that closes without playing leaves the
    // date alone.
    if (what == "close" && !r.plays.empty() && r.plays.back().closedNs < 0)
      r.plays.back().closedNs = ns;
  }
  return r;
}

void WriteAlsaConfig(const AlsaFolder& folder, const std::string& text)
{
  // The temporary stream closes at the end of this statement, so the text is written out before
  // the rename.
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
    // The first missing name ends the search, so a file after a gap in the numbers is not read,
    // and no files at all give an empty result.
    if (!fs::exists(path))
      return all;
    Samples part = RawFileSamples(path);
    all.insert(all.end(), part.begin(), part.end());
  }
}
