// fenrir in its PTY mode with the game as its shell, as the screen-reader tests run it: its
// speech goes to commands of the test's own, which write each utterance on a line of its own,
// and a settings file of the test's own keeps the player's fenrir settings out of it.
#pragma once

#include "tests/support/pty_game.h"

#include <filesystem>
#include <string>
#include <sys/types.h>
#include <vector>

// How the installed fenrir is told what to do. fenrir 2026 (Debian testing) renamed its settings
// in snake case ("punctuation_profile" for "punctuationProfile"), hands the text to a speech
// command already quoted for a shell, and took away -e: its PTY mode, -x, takes its own keys
// from an X11 window, which a test has not got, so there the PTY screen driver is chosen in the
// settings and -f keeps fenrir in the foreground. Which one is installed, its --help tells.
struct FenrirDialect {
  bool snakeCase = false;
  std::vector<std::string> ptyMode{"-e"};
  const char* Name(const char* camel, const char* snake) const
  {
    return snakeCase ? snake : camel;
  }
};

FenrirDialect DialectFromHelp(const std::string& help);
// The installed fenrir's, `fenrir` being its path.
FenrirDialect InstalledDialect(const std::string& fenrir);

// In `dir`: the speech commands, `say`, which appends each utterance to dir/spoken, and
// `say-in`, which also appends the voice to dir/voices and says the utterance in that voice of
// espeak-ng's; and settings.conf, which gives fenrir its defaults for what shapes speech
// (punctuation "some", a pause for a line end), no interruption by keys, so that every utterance
// reaches the log; no sound icons, no remote-control socket in /tmp, no spelling or time
// announcements. `language` is as GameText names it (empty: English, through `say`); `shell`
// is the command line fenrir runs, split as a shell splits it (ShellWord quotes a word of it).
void WriteFenrirFiles(const std::filesystem::path& dir, const FenrirDialect& dialect,
                      const std::string& language, const std::string& shell);

// fenrir's command line with those settings, and with the punctuation profile `profile` as the
// README tells a player to start it (empty: fenrir's own).
std::vector<std::string> FenrirCommand(const std::string& fenrir, const FenrirDialect& dialect,
                                       const std::filesystem::path& dir,
                                       const std::string& profile);

// Neither gone nor a zombie waiting for its parent.
bool Runs(pid_t pid);

// The game, somewhere below fenrir's process (fenrir starts it, perhaps under strace); -1 when
// it is not there.
pid_t FindGameBelow(pid_t fenrir);

// Ends fenrir, started by StartGame, by its id: fenrir 1.9.5 ends when its shell does and may
// have already, fenrir 2025 then hangs and does not answer SIGTERM. The stand-in shell that
// started it reaps it and ends as it did.
void EndFenrir(RunningGame& fenrir);
