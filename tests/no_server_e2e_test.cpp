// The game on a machine without a sound server: SDL through ALSA. An ALSA configuration of the
// test's own stands in for the sound card, so that the machine's own cards, or its lack of them,
// play no part: its device writes what it is given to a file, or cannot be opened at all.
#include "tests/pty_game.h"
#include "tests/recording.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>
#include <unistd.h>

namespace {

using namespace std::chrono_literals;

const std::string gameDir = GBE_GAME_DIR;

struct AlsaFolder {
  std::filesystem::path dir;
  AlsaFolder()
      : dir(std::filesystem::temp_directory_path() / ("gbe-alsa-" + std::to_string(getpid())))
  {
    std::filesystem::create_directories(dir);
  }
  ~AlsaFolder()
  {
    std::filesystem::remove_all(dir);
  }
  std::string Path(const std::string& name) const
  {
    return (dir / name).string();
  }
};

// The whole of the system's configuration, with a default device that does not open, as a sound
// card that another program holds or that is not there.
std::string NoDevice()
{
  return "</usr/share/alsa/alsa.conf>\npcm.!default { type hw card 99 }\n";
}

// A device that plays into a file. It never blocks, so SDL feeds it as fast as it can: the file
// holds what was played, without the pauses between sounds.
std::string FileDevice(const std::string& file)
{
  return "pcm.!default {\n  type file\n  slave.pcm { type null }\n  file \"" + file +
         "\"\n  format \"raw\"\n}\n";
}

void WriteConfig(const std::string& path, const std::string& text)
{
  // Written aside and moved into place, so that ALSA never reads half of it.
  std::ofstream(path + ".new") << text;
  std::filesystem::rename(path + ".new", path);
}

Env ThroughAlsa(const std::string& config)
{
  return {{"SDL_AUDIODRIVER", "alsa"},
          {"ALSA_CONFIG_PATH", config},
          {"PULSE_SERVER", "unix:/nonexistent/pulse"}};
}

std::vector<std::string> Lines(const std::string& text)
{
  std::vector<std::string> lines;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);)
    lines.push_back(line);
  return lines;
}

// The start of what the device played. The file grows fast, since the device never waits.
Samples PlayedFirst(const std::string& file)
{
  std::ifstream in(file, std::ios::binary);
  std::vector<char> bytes(1u << 20);
  in.read(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  Samples s(static_cast<std::size_t>(in.gcount()) / 2);
  for (std::size_t i = 0; i < s.size(); ++i)
    s[i] = static_cast<std::int16_t>(static_cast<unsigned char>(bytes[2 * i]) |
                                     static_cast<unsigned char>(bytes[2 * i + 1]) << 8);
  return s;
}

bool HoldsFile(pid_t pid, const std::string& file)
{
  for (const std::string& fd : MeasureProcess(pid).openFiles)
    if (fd.find(file) != std::string::npos)
      return true;
  return false;
}

TEST(WithoutASoundServer, ADeviceBusyAtStartIsTriedAgainAndHeardOnceFree)
{
  AlsaFolder alsa;
  const std::string config = alsa.Path("asound.conf");
  const std::string file = alsa.Path("played.raw");
  WriteConfig(config, NoDevice());
  RunningGame game = StartGame(ThroughAlsa(config));
  ASSERT_TRUE(WaitForOutput(game, "Tries: 0"));
  Press(game, 'i', 300ms);
  // The device comes free; the game finds it by itself, and the next key is heard.
  WriteConfig(config, FileDevice(file));
  std::this_thread::sleep_for(2500ms);
  Press(game, 'i', 1000ms);
  SendKeys(game, "q");
  ExpectCleanExit(FinishGame(game));
  EXPECT_EQ(game.output, OnTerminal(instructions + CountLines(0, 3)));

  std::vector<std::string> errors = Lines(game.errors);
  ASSERT_EQ(errors.size(), 2u) << game.errors;
  EXPECT_EQ(errors[0].rfind("guess-by-ear: no sound (", 0), 0u) << errors[0];
  EXPECT_EQ(errors[1], "guess-by-ear: sound is back");
  EXPECT_TRUE(Contains(PlayedFirst(file), WordHeard(gameDir, 3).samples));
}

// This device plays faster than real time, so how soon after a cut-off sound the device goes is
// checked on the sound layer alone; here, that the game lets go of a real ALSA device at all.
TEST(WithoutASoundServer, TheDeviceIsLetGoOnceNothingPlays)
{
  AlsaFolder alsa;
  const std::string config = alsa.Path("asound.conf");
  const std::string file = alsa.Path("played.raw");
  WriteConfig(config, FileDevice(file));
  RunningGame game = StartGame(ThroughAlsa(config));
  ASSERT_TRUE(WaitForOutput(game, "Tries: 0"));
  std::this_thread::sleep_for(300ms);
  Press(game, 'i', 0ms);
  auto WaitUntilHeld = [&](bool wanted) {
    auto deadline = Clock::now() + 1s;
    while (HoldsFile(game.pid, file) != wanted && Clock::now() < deadline)
      std::this_thread::sleep_for(5ms);
    return HoldsFile(game.pid, file) == wanted;
  };
  EXPECT_TRUE(WaitUntilHeld(true)) << "the word was not played";
  EXPECT_TRUE(WaitUntilHeld(false)) << "the device is still held";
  SendKeys(game, "q");
  ExpectCleanExit(FinishGame(game));
  EXPECT_TRUE(Contains(PlayedFirst(file), WordHeard(gameDir, 2).samples));
  EXPECT_EQ(game.errors, "");
}

// ALSA's library has a line of its own for each failure on the way (eight on a machine without
// a card); the player hears the game's one line only.
TEST(WithoutASoundServer, NoDeviceAtAllIsSaidInOneLine)
{
  AlsaFolder alsa;
  const std::string config = alsa.Path("asound.conf");
  WriteConfig(config, NoDevice());
  for (const char* driver : {"", "alsa"}) {
    SCOPED_TRACE(*driver ? driver : "the game's own choice");
    Env env = ThroughAlsa(config);
    env[0].second = driver;
    RunningGame game = StartGame(env, true);
    SendKeys(game, losingKeys);
    ExpectCleanExit(FinishGame(game));
    EXPECT_EQ(game.output, LossTranscript());
    std::vector<std::string> errors = Lines(game.errors);
    ASSERT_EQ(errors.size(), 1u) << game.errors;
    EXPECT_EQ(errors[0].rfind("guess-by-ear: no sound (", 0), 0u) << errors[0];
    EXPECT_NE(errors[0].find("; playing on in text"), std::string::npos) << errors[0];
  }
}

} // namespace
