// Orca in a desktop session of the tests' own (tests/orca_session.sh): Xvfb, the session and
// AT-SPI buses, speech-dispatcher, Orca and a terminal running the game, all in a PID
// and network namespace that ends with the session. Keys are X key presses.
#pragma once

#include "tests/support/pty_game.h"
#include "tests/support/temp_folder.h"

#include <filesystem>
#include <string>
#include <sys/types.h>
#include <vector>

struct OrcaDesktop {
  TempFolder folder{"orca"};
  // The session's folder: HOME is dir/home, the speech log dir/spoken. Empty when it could not
  // be made.
  const std::filesystem::path& dir = folder.path;
  std::string display; // the X display's number
  pid_t script = -1;   // the session's script, the first process of its namespaces
  RunningGame session; // unshare, as StartGame runs it
  bool ended = false;
  ~OrcaDesktop(); // ends the session if it still runs; then the folder goes
};

// The programs the session needs that are not installed, each after a space; empty when all
// are there. The terminal is sakura, or gnome-terminal, kgx or ptyxis where the environment
// given to StartOrcaDesktop has GBE_ORCA_TERMINAL set to it.
std::string MissingForOrca(const std::string& terminal = "sakura");

// The installed Orca's major version ("51.1" gives 51), 0 where it cannot be told.
int OrcaMajorVersion();

// The installed kgx's major version, 0 where it cannot be told.
int KgxMajorVersion();

// Whether the session's namespaces can be made here: as root, or in a user namespace of its
// own, where the kernel lets this user make one.
bool CanMakeOrcaNamespaces();

// Starts a session in the desktop's folder: with the game's profile added to the session's Orca
// settings by guess-by-ear-orca-profile, as a player adds it, as the one Orca starts with
// unless atStartUp is false. `env` is
// for the game as well as for the session. Returns once the terminal has the keyboard; false, and
// why, when the session did not come up.
bool StartOrcaDesktop(OrcaDesktop& desktop, bool withProfile, const Env& env, std::string& why,
                      bool atStartUp = true);

// Types one key (xdotool's name for it; F12 without any modifier) from inside the session's
// network namespace, where the display's abstract X socket is the session's own and no other X
// server's.
bool TypeKey(const OrcaDesktop& desktop, const char* key);

// Whether the session has ended, without reaping it.
bool DesktopEnded(const OrcaDesktop& desktop);

// Asks the session's script to end everything it started, and waits; the session's exit
// status, or -1 if it had to be killed.
int EndOrcaDesktop(OrcaDesktop& desktop, std::chrono::milliseconds timeout);
