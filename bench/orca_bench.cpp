// When Orca's speech of a move's count line is heard against the game's own word for the move:
// the game and speech-dispatcher (its espeak-ng module, as Debian sets it up) both play to one
// private PulseAudio, whose null sink's monitor is recorded. Orca runs in the tests' desktop
// session (tests/orca_session.sh) with its own settings or with the game's profile; keys come
// 2 s apart, so that each word and its count line are heard whole before the next key.
//
//   orca_bench [--profile]
//
// With GBE_ORCA_BENCH_RECORDING=FILE, the recording is kept in FILE (raw, 16-bit mono at
// 22050 Hz), the keys' places in it in FILE.marks, and each move's figures go to stderr.
// Prints Markdown table rows: medians over the moves, in milliseconds. From the key: counted
// from when the key was typed to when its sound reached the monitor, so they hold the
// server's and the recorder's delays too; between the word and the speech they do not.
#include "bench/stats.h"
#include "tests/support/orca_desktop.h"
#include "tests/support/pty_game.h"
#include "tests/support/sound_servers.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

constexpr int rate = 22050;
constexpr int moves = 10;
// Louder than this, what the recording holds besides the word is speech: about -40 dBFS.
constexpr int speechLevel = 330;

std::size_t FirstSoundAt(const Samples& s)
{
  std::size_t i = 0;
  while (i < s.size() && std::abs(s[i]) < 50)
    ++i;
  return i < s.size() ? i : 0;
}

double Ms(std::size_t samples)
{
  return 1000.0 * static_cast<double>(samples) / rate;
}

int Fail(const std::string& why)
{
  std::fprintf(stderr, "orca_bench: %s\n", why.c_str());
  return 1;
}

} // namespace

int main(int argc, char** argv)
{
  const bool withProfile = argc > 1 && std::string(argv[1]) == "--profile";
  std::string missing = MissingForOrca();
  for (const char* program : {"pulseaudio", "parec"})
    if (FindOnPath(program).empty())
      missing += std::string(" ") + program;
  if (!fs::exists("/usr/lib/speech-dispatcher-modules/sd_espeak-ng"))
    missing += " speech-dispatcher-espeak-ng";
  if (!missing.empty() || !CanMakeOrcaNamespaces()) {
    std::printf("| Orca | count line against the word | skipped:%s%s |\n", missing.c_str(),
                missing.empty() ? " (needs root or a user namespace)" : "");
    return 0;
  }

  std::string why;
  std::unique_ptr<SoundServer> server = StartServer(ServerKind::PulseAudio, why);
  if (!server)
    return Fail("no PulseAudio: " + why);
  Env env = server->clientEnv;
  env.push_back({"GBE_ORCA_VOICE", "espeak-ng"});
  // The game chooses its device itself, as it does for a player: this server.
  env.push_back({"AUDIODEV", ""});
  std::string failure;
  std::vector<std::size_t> marks;
  Samples recording;
  {
    OrcaDesktop desktop;
    if (!StartOrcaDesktop(desktop, withProfile, env, why)) {
      failure = why;
    } else if (std::unique_ptr<MonitorRecording> monitor = StartRecording(*server, why); !monitor) {
      failure = "no recording: " + why;
    } else {
      // Enter starts the game; Orca reads the instructions, which the first key would cut off.
      TypeKey(desktop, "Return");
      std::this_thread::sleep_for(14s);
      for (int i = 0; i < moves && failure.empty(); ++i) {
        marks.push_back(RecordedSoFar(*monitor).size());
        if (!TypeKey(desktop, "i"))
          failure = "xdotool failed";
        std::this_thread::sleep_for(2s);
      }
      recording = StopRecording(*monitor);
    }
  }
  if (!failure.empty())
    return Fail(failure);

  if (const char* save = std::getenv("GBE_ORCA_BENCH_RECORDING")) {
    std::ofstream out(save, std::ios::binary);
    out.write(reinterpret_cast<const char*>(recording.data()),
              static_cast<std::streamsize>(recording.size() * sizeof(std::int16_t)));
    std::ofstream(std::string(save) + ".marks") << [&] {
      std::string all;
      for (std::size_t m : marks)
        all += std::to_string(m) + "\n";
      return all;
    }();
  }
  std::vector<double> wordAfterKey, speechAfterKey, speechAfterWord, wordLength;
  int found = 0;
  for (int i = 0; i < moves; ++i) {
    const Samples word = WordHeard(GBE_GAME_DIR, i + 2).samples;
    std::size_t from = marks[static_cast<std::size_t>(i)];
    std::size_t until = i + 1 < moves ? marks[static_cast<std::size_t>(i) + 1] : recording.size();
    std::size_t at = FindSound(recording, word, from > 2205 ? from - 2205 : 0);
    if (at == notFound || at >= until)
      continue;
    // What is there besides the word, sample for sample (a null sink adds its streams), and
    // after it, is the count line.
    std::size_t speech = notFound;
    for (std::size_t s = at; s < until && s < recording.size(); ++s) {
      int besides = recording[s] - (s - at < word.size() ? word[s - at] : 0);
      if (std::abs(besides) > speechLevel) {
        speech = s;
        break;
      }
    }
    if (std::getenv("GBE_ORCA_BENCH_RECORDING"))
      std::fprintf(stderr, "move %d: word at %+.1f ms, speech at %+.1f ms, first residual %d\n",
                   i + 1, Ms(at) - Ms(from), speech == notFound ? -1.0 : Ms(speech) - Ms(from),
                   recording[at + FirstSoundAt(word)] - word[FirstSoundAt(word)]);
    if (speech == notFound)
      continue;
    ++found;
    wordAfterKey.push_back(Ms(at - std::min(at, from)));
    speechAfterKey.push_back(Ms(speech - std::min(speech, from)));
    speechAfterWord.push_back(Ms(speech - at));
    wordLength.push_back(Ms(word.size()));
  }
  const char* settings = withProfile ? "with the game's profile" : "with its own settings";
  std::printf("| Orca %s | a move's word, from the key (%d of %d moves) | %.0f ms |\n", settings,
              found, moves, Percentile(wordAfterKey, 50));
  std::printf("| Orca %s | the count line's speech, from the key | %.0f ms |\n", settings,
              Percentile(speechAfterKey, 50));
  std::printf("| Orca %s | the count line's speech, from the word's start | %.0f ms, the word "
              "lasting %.0f ms |\n",
              settings, Percentile(speechAfterWord, 50), Percentile(wordLength, 50));
  return found > 0 ? 0 : Fail("neither word nor speech found in the recording");
}
