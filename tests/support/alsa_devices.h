// ALSA devices of the tests' own, from ALSA's own plug-ins, in a configuration of their own
// (ALSA_CONFIG_PATH): nothing of the machine's configuration, cards or servers plays a part.
// - `null` takes everything at once and plays nothing;
// - `file` over `null` writes what it is given to a file, also at once: a recording of every
//   clip the game handed over, whole, without the pauses between them (a cut-off sound is
//   recorded whole, since the game handed it over whole);
// - `pulse` (libasound2-plugins) plays at a private server in real time, recorded at the
//   server's monitor: a device paced like a card, that can also be frozen;
// - `gbe_card`, the tests' own card (alsa/test_card.cpp): takes frames in real time at one rate
//   and channel count, as a card's DAC does, and writes what it has played, with each start and
//   stop dated; reached through `plug`, which converts for it as for a real card.
#pragma once

#include "tests/support/pty_game.h"
#include "tests/support/recording.h"
#include "tests/support/temp_folder.h"

#include <cstdint>
#include <string>
#include <vector>

// The configuration every game starts with: `null` and nothing else (tests/support/alsa/null.conf).
inline const std::string nullAlsaConfig = GBE_TEST_ALSA_CONFIG;

// A folder of the test's own for a configuration and what its devices write; removed with it.
struct AlsaFolder {
  TempFolder temp;
  std::string dir;    // empty when it could not be made
  std::string config; // asound.conf in the folder, written by WriteAlsaConfig
  AlsaFolder();
  std::string Path(const std::string& name) const;
};

// The definitions of devices named `name`, to put together into a configuration.
std::string NullPcm(const std::string& name);
std::string FilePcm(const std::string& name, const std::string& file);
std::string PulsePcm(const std::string& name, const std::string& socket);
// A device that never opens, as a card that is not there or that another program holds.
std::string MissingPcm(const std::string& name);

// The tests' own card, and how it plays.
struct TestCard {
  int rate = 48000;
  int channels = 2;
  bool exclusive = true; // a second opener is refused, busy, as at a card without a mixer
  double speed = 1;      // plays this many times as fast as its rate says
  int stallMs = 0;       // stops taking frames once it has played this long since a start; 0: never
  // What it refuses besides other rates and channel counts: it takes this sample format alone
  // (and plays only S16_LE); mapped access alone; the settings when they are applied
  // ("hw_params"), or any playback settings but alsa-lib's defaults ("sw_params").
  std::string format = "S16_LE";
  bool mmapOnly = false;
  std::string refuse{};
};
// `name` as the card itself, writing what it plays to `file`, and its events beside it.
std::string CardPcm(const std::string& name, const std::string& file, const TestCard& card);
// `name` as ALSA's `plug` in front of `slave`, converting rate and channels for it; with alsa-lib's
// own linear converter, whatever rate plug-ins are installed, so that what it plays is known.
std::string PlugPcm(const std::string& name, const std::string& slave);

// What the card played from one start until it stopped, ran dry or was closed.
struct CardPlay {
  std::int64_t startNs = 0; // CLOCK_MONOTONIC, as steady_clock's
  std::int64_t endNs = 0;
  std::size_t from = 0; // frames into the recording
  std::size_t to = 0;
  std::int64_t closedNs = -1; // when the card was closed after it; -1: still open
};
struct CardRecording {
  int channels = 1;
  Samples samples; // interleaved, as played
  std::vector<CardPlay> plays;
  // The samples of one play on one channel.
  Samples Channel(const CardPlay& play, int channel) const;
};
CardRecording ReadCard(const std::string& file, int channels);

// Writes the configuration aside and moves it into place, so that ALSA never reads half of it.
void WriteAlsaConfig(const AlsaFolder& folder, const std::string& text);

// What a game needs to play on the folder's configuration: on the device named `device`
// (AUDIODEV), or, given an empty name, on the game's own choice of a server and then ALSA's
// `default`. No server is reachable either way.
Env AlsaEnv(const AlsaFolder& folder, const std::string& device);

// Everything a file device wrote: ALSA starts a new file for each open, the first under the
// given name and the next ones with .0001, .0002 and so on after it.
Samples FileDeviceRecording(const std::string& file);
