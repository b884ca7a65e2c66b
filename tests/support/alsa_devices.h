// ALSA devices of the tests' own, from ALSA's own plug-ins, in a configuration of their own
// (ALSA_CONFIG_PATH): nothing of the machine's configuration, cards or servers plays a part.
// - `null` takes everything at once and plays nothing;
// - `file` over `null` writes what it is given to a file, also at once: a recording of every
//   clip the game handed over, whole, without the pauses between them (a cut-off sound is
//   recorded whole, since the game handed it over whole);
// - `pulse` (libasound2-plugins) plays at a private server in real time, recorded at the
//   server's monitor: a device paced like a card, that can also be frozen.
#pragma once

#include "tests/support/pty_game.h"
#include "tests/support/recording.h"
#include "tests/support/temp_folder.h"

#include <string>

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

// Writes the configuration aside and moves it into place, so that ALSA never reads half of it.
void WriteAlsaConfig(const AlsaFolder& folder, const std::string& text);

// What a game needs to play on the folder's configuration: on the device named `device`
// (AUDIODEV), or, given an empty name, on the game's own choice of a server and then ALSA's
// `default`. No server is reachable either way.
Env AlsaEnv(const AlsaFolder& folder, const std::string& device);

// Everything a file device wrote: ALSA starts a new file for each open, the first under the
// given name and the next ones with .0001, .0002 and so on after it.
Samples FileDeviceRecording(const std::string& file);
