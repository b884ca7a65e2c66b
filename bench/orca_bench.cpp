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
#include "tests/pty_game.h"
#include "tests/sound_servers.h"

#include <algorithm>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <string>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

constexpr int rate = 22050;
constexpr int moves = 10;
// Louder than this, what the recording holds besides the word is speech: about -40 dBFS.
constexpr int speechLevel = 330;

int RunToEnd(const std::vector<std::string>& argv, const Env& env)
{
  pid_t pid = fork();
  if (pid == 0) {
    // Only the table goes to standard output.
    int quiet = open("/dev/null", O_WRONLY);
    if (quiet >= 0)
      dup2(quiet, STDOUT_FILENO);
    for (const auto& [name, value] : env)
      setenv(name.c_str(), value.c_str(), 1);
    std::vector<char*> args;
    for (const std::string& arg : argv)
      args.push_back(const_cast<char*>(arg.c_str()));
    args.push_back(nullptr);
    execvp(args[0], args.data());
    _exit(127);
  }
  int status = 0;
  if (pid < 0 || waitpid(pid, &status, 0) != pid)
    return -1;
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

std::size_t FirstSoundAt(const Samples& s)
{
  std::size_t i = 0;
  while (i < s.size() && std::abs(s[i]) < 50)
    ++i;
  return i < s.size() ? i : 0;
}

double Median(std::vector<double> values)
{
  if (values.empty())
    return -1;
  std::sort(values.begin(), values.end());
  return values[values.size() / 2];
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
  std::string missing;
  for (const char* program : {"orca", "Xvfb", "sakura", "speech-dispatcher", "dbus-daemon",
                              "xdotool", "unshare", "nsenter", "pulseaudio", "parec"})
    if (FindOnPath(program).empty())
      missing += std::string(" ") + program;
  if (!fs::exists("/usr/lib/speech-dispatcher-modules/sd_espeak-ng"))
    missing += " speech-dispatcher-espeak-ng";
  if (!missing.empty() || geteuid() != 0) {
    std::printf("| Orca | count line against the word | skipped:%s%s |\n", missing.c_str(),
                geteuid() != 0 ? " (needs root)" : "");
    return 0;
  }

  std::string why;
  std::unique_ptr<SoundServer> server = StartServer(ServerKind::PulseAudio, why);
  if (!server)
    return Fail("no PulseAudio: " + why);
  char dirTemplate[] = "/tmp/gbe-orca-bench-XXXXXX";
  if (!mkdtemp(dirTemplate))
    return Fail("no folder");
  const fs::path dir = dirTemplate;
  fs::create_directory(dir / "home");
  std::vector<std::string> command = {"unshare",      "--pid", "--fork",         "--kill-child",
                                      "--mount-proc", "--net", GBE_ORCA_SESSION, dir.string()};
  if (withProfile) {
    Env home = {{"HOME", (dir / "home").string()}, {"XDG_DATA_HOME", ""}};
    if (RunToEnd({GBE_ORCA_PROFILE_COMMAND, "add"}, home) != 0)
      return Fail("guess-by-ear-orca-profile add failed");
    // Orca 48.1 ends at -p: there the profile is made the one Orca starts with.
    std::ifstream manager("/usr/lib/python3/dist-packages/orca/settings_manager.py");
    std::string text((std::istreambuf_iterator<char>(manager)), std::istreambuf_iterator<char>());
    if (!manager || text.find("def setProfile(") != std::string::npos) {
      command.insert(command.end(), {"-p", "guess-by-ear"});
    } else if (RunToEnd({"python3", "-c",
                         "import json, sys\n"
                         "prefs = json.load(open(sys.argv[1]))\n"
                         "prefs['general']['startingProfile'] = ['Guess by Ear', 'guess-by-ear']\n"
                         "json.dump(prefs, open(sys.argv[1], 'w'))\n",
                         (dir / "home/.local/share/orca/user-settings.conf").string()},
                        {}) != 0) {
      return Fail("could not make the profile Orca's starting one");
    }
  }

  Env env = server->clientEnv;
  env.push_back({"GBE_ORCA_VOICE", "espeak-ng"});
  // The game chooses its device itself, as it does for a player: this server.
  env.push_back({"SDL_AUDIODRIVER", ""});
  StartOptions options;
  options.command = command;
  RunningGame session = StartGame(env, false, "", options);
  for (auto deadline = Clock::now() + 60s; !fs::exists(dir / "display") && Clock::now() < deadline;)
    WaitForOutput(session, "\x01", 0, 50ms);
  std::string display;
  std::ifstream(dir / "display") >> display;
  // The session's script, the first process of its namespaces: unshare's child.
  pid_t script = 0;
  std::ifstream(("/proc/" + std::to_string(session.pid) + "/task/" + std::to_string(session.pid) +
                 "/children")) >>
      script;
  auto type = [&](const char* key) {
    // In the session's network namespace, whose abstract X socket is the session's own.
    return RunToEnd({"nsenter", "--target", std::to_string(script), "--net", "xdotool", "key", key},
                    {{"DISPLAY", ":" + display}}) == 0;
  };

  std::vector<std::size_t> marks;
  Samples recording;
  std::string failure;
  if (display.empty()) {
    failure = "the session did not start: " + session.errors;
  } else if (std::unique_ptr<MonitorRecording> monitor = StartRecording(*server, why); !monitor) {
    failure = "no recording: " + why;
  } else {
    // Enter starts the game; Orca reads the instructions, which the first key would cut off.
    type("Return");
    std::this_thread::sleep_for(14s);
    for (int i = 0; i < moves && failure.empty(); ++i) {
      marks.push_back(RecordedSoFar(*monitor).size());
      if (!type("i"))
        failure = "xdotool failed";
      std::this_thread::sleep_for(2s);
    }
    recording = StopRecording(*monitor);
  }

  // The session's script ends what it started; unshare waits for it.
  if (script > 0)
    kill(script, SIGTERM);
  FinishGame(session, 10s);
  std::error_code ignored;
  fs::remove_all(dir, ignored);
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
              found, moves, Median(wordAfterKey));
  std::printf("| Orca %s | the count line's speech, from the key | %.0f ms |\n", settings,
              Median(speechAfterKey));
  std::printf("| Orca %s | the count line's speech, from the word's start | %.0f ms, the word "
              "lasting %.0f ms |\n",
              settings, Median(speechAfterWord), Median(wordLength));
  return found > 0 ? 0 : Fail("neither word nor speech found in the recording");
}
