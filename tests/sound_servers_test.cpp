// The test servers themselves: that they give back what is played, that their faults are real
// faults, and that they leave nothing behind.
#include "tests/support/sound_servers.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <csignal>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <sys/wait.h>
#include <thread>

namespace fs = std::filesystem;
using namespace std::chrono_literals;

namespace {

const std::string assets = GBE_ASSETS_DIR;
// paplay keeps only a little ahead of the server by default: on a busy machine it is held up
// past that now and then, and PipeWire's pulse server then plays silence in its place, a
// quantum at a time. Half a second ahead, it never runs dry.
const std::string steadily = "--latency-msec=500";

Heard Asset(const std::string& file, bool wholly = true)
{
  return {file, WavFileSamples(assets + "/" + file), wholly};
}

// ---- finding sounds in recordings that are not bit for bit

// What a resampler does to a sound, roughly: its highs softened, its level changed.
Samples Softened(const Samples& s)
{
  Samples out(s.size());
  for (std::size_t i = 0; i < s.size(); ++i) {
    int before = i > 0 ? s[i - 1] : 0, after = i + 1 < s.size() ? s[i + 1] : 0;
    out[i] = static_cast<std::int16_t>((before + 2 * s[i] + after) * 3 / 16);
  }
  return out;
}

void Append(Samples& rec, const Samples& s, std::size_t count = std::string::npos)
{
  rec.insert(rec.end(), s.begin(), s.begin() + static_cast<long>(std::min(count, s.size())));
}

TEST(FindingSounds, ExactlyOrBySimilarityOrNotAtAll)
{
  const Samples high = WavFileSamples(assets + "/TooHigh.wav");
  const Samples lost = WavFileSamples(assets + "/YouLost.wav");
  Samples rec(1234, 0);
  Append(rec, high);
  rec.resize(rec.size() + 777, 0);
  const std::size_t softAt = rec.size();
  Append(rec, Softened(lost));
  rec.resize(rec.size() + 500, 0);
  EXPECT_EQ(FindSound(rec, high), 1234u);
  EXPECT_EQ(FindSound(rec, lost), softAt);
  EXPECT_EQ(FindSound(rec, lost, softAt + 1), notFound) << "found again after where it was";
  // Delayed by a fraction of a sample, as resampling there and back can: what a band-limited
  // interpolation (a windowed sinc) between the samples gives.
  Samples late(1000, 0);
  for (std::size_t i = 0; i < lost.size(); ++i) {
    double sum = 0;
    for (int k = -16; k < 16; ++k) {
      auto at = static_cast<long>(i) + k;
      double x = k + 0.4; // sample i + k's part in the point 0.4 of a sample before i
      double weight = std::sin(M_PI * x) / (M_PI * x) * (0.5 + 0.5 * std::cos(M_PI * x / 16));
      if (at >= 0 && at < static_cast<long>(lost.size()))
        sum += weight * lost[static_cast<std::size_t>(at)];
    }
    late.push_back(static_cast<std::int16_t>(std::clamp(sum, -32768.0, 32767.0)));
  }
  std::size_t found = FindSound(late, lost);
  EXPECT_TRUE(found == 1000 || found == 1001) << found;
  EXPECT_EQ(CheckHeardInOrderSimilar(late, {{"lost", lost, true}}), "");
  EXPECT_EQ(FindSound(rec, WavFileSamples(assets + "/TooLow.wav")), notFound);
  EXPECT_EQ(FindSound(rec, Samples(100, 0)), notFound) << "silence is no sound to find";
}

TEST(FindingSounds, InOrderBySimilarity)
{
  const Samples high = Softened(WavFileSamples(assets + "/TooHigh.wav"));
  const Samples low = Softened(WavFileSamples(assets + "/TooLow.wav"));
  const Samples noise = Softened(WavFileSamples(assets + "/YouLost.wav"));
  const Heard wholeHigh{"high", WavFileSamples(assets + "/TooHigh.wav"), true};
  const Heard cutHigh{"high", wholeHigh.samples, false};
  const Heard wholeLow{"low", WavFileSamples(assets + "/TooLow.wav"), true};
  struct Case {
    std::string what;
    std::vector<std::pair<Samples, std::size_t>> played; // each sound, and how much of it
    std::vector<Heard> expected;
    std::string error; // the beginning of what the check should say; empty when it passes
  };
  const std::size_t all = std::string::npos;
  const Samples gap(300, 0);
  const Samples highAfterASkip(high.begin() + 8025, high.end());
  const std::vector<Case> cases = {
      {"one after the other",
       {{gap, all}, {high, all}, {gap, all}, {low, all}, {gap, all}},
       {wholeHigh, wholeLow},
       ""},
      {"a few samples skipped on the way",
       {{high, 8000}, {highAfterASkip, all}, {low, all}},
       {wholeHigh, wholeLow},
       ""},
      {"the first cut off by the next", {{high, 6000}, {low, all}}, {cutHigh, wholeLow}, ""},
      {"cut off, heard whole expected",
       {{high, 6000}, {low, all}},
       {wholeHigh, wholeLow},
       "high: cut off"},
      {"the other order", {{high, all}, {low, all}}, {wholeLow, wholeHigh}, "high: not heard"},
      {"another sound between",
       {{high, all}, {noise, 3000}, {low, all}},
       {wholeHigh, wholeLow},
       "low: something else sounded before it"},
      {"cut off by another sound",
       {{high, 6000}, {noise, 3000}, {low, all}},
       {cutHigh, wholeLow},
       "high: does not sound like itself"},
      {"another sound after the last",
       {{high, all}, {low, all}, {noise, 3000}},
       {wholeHigh, wholeLow},
       "something sounded after the last sound"},
      {"the last one missing", {{high, all}}, {wholeHigh, wholeLow}, "low: not heard"},
  };
  for (const Case& c : cases) {
    Samples rec;
    for (const auto& [sound, count] : c.played)
      Append(rec, sound, count);
    std::string result = CheckHeardInOrderSimilar(rec, c.expected);
    if (c.error.empty())
      EXPECT_EQ(result, "") << c.what;
    else
      EXPECT_EQ(result.rfind(c.error, 0), 0u) << c.what << ": " << result;
  }
}

class SoundServers : public testing::TestWithParam<ServerKind> {
protected:
  void SetUp() override
  {
    if (std::string missing = MissingPrograms(GetParam()); !missing.empty())
      GTEST_SKIP() << ServerName(GetParam()) << " is not installed: " << missing;
    std::string why;
    server = StartServer(GetParam(), why);
    ASSERT_TRUE(server) << why;
  }

  // Records while `play` runs, then returns the recording.
  template <typename Play> Samples Record(Play play)
  {
    std::string why;
    auto recording = StartRecording(*server, why);
    if (!recording) {
      ADD_FAILURE() << why;
      return {};
    }
    play();
    return StopRecording(*recording);
  }

  std::unique_ptr<SoundServer> server;
};

// What only PipeWire has: its own player.
class PipeWireServer : public SoundServers {};

TEST_P(SoundServers, GivesBackTwoSoundsPlayedOneAfterTheOther)
{
  const Heard high = Asset("TooHigh.wav"), low = Asset("TooLow.wav");
  Samples rec = Record([&] {
    EXPECT_TRUE(RunClient(*server, {"paplay", steadily, assets + "/TooHigh.wav"}));
    EXPECT_TRUE(RunClient(*server, {"paplay", steadily, assets + "/TooLow.wav"}));
  });
  EXPECT_TRUE(server->bitExact);
  EXPECT_EQ(CheckHeardOnServer(*server, rec, {high, low}), "");
  // Heard in that order, and not the other.
  EXPECT_NE(CheckHeardOnServer(*server, rec, {low, high}), "");
}

TEST_P(SoundServers, ClientsFindItAndNothingOfTheUsersOwn)
{
  std::string info, sinks;
  ASSERT_TRUE(RunClient(*server, {"pactl", "info"}, 5000, &info));
  EXPECT_NE(info.find("Server String: unix:" + server->socket), std::string::npos) << info;
  EXPECT_NE(info.find("Default Sink: " + server->sink + "\n"), std::string::npos) << info;
  ASSERT_TRUE(RunClient(*server, {"pactl", "list", "short", "sinks"}, 5000, &sinks));
  EXPECT_NE(sinks.find(server->sink), std::string::npos) << sinks;
  EXPECT_NE(sinks.find("1ch 22050Hz"), std::string::npos) << sinks;
  bool server_ = false;
  for (const auto& [name, value] : server->clientEnv) {
    if (name == "PULSE_SERVER") {
      server_ = true;
      EXPECT_EQ(value, "unix:" + server->socket);
    } else if (value.find('/') != std::string::npos) {
      EXPECT_NE(value.find(server->dir + "/"), std::string::npos) << name << "=" << value;
    }
  }
  EXPECT_TRUE(server_);
  EXPECT_TRUE(fs::is_socket(server->socket));
}

// Each line's second column (pactl's short lists: index, name, ...).
std::vector<std::string> Names(const std::string& list)
{
  std::vector<std::string> names;
  std::istringstream in(list);
  for (std::string line; std::getline(in, line);) {
    std::size_t tab = line.find('\t');
    if (tab != std::string::npos)
      names.push_back(line.substr(tab + 1, line.find('\t', tab + 1) - tab - 1));
  }
  return names;
}

// pw-dump's objects of one type, each by its node.name (empty where it has none). The dump is
// an array of objects; each one's own "type" is a key of the object itself, where its
// properties may name other types deeper down.
std::vector<std::string> GraphObjects(const std::string& dump, const std::string& type)
{
  struct Object {
    std::string type, name;
  };
  std::vector<Object> objects;
  int depth = 0;
  std::string key;
  for (std::size_t i = 0; i < dump.size(); ++i) {
    char c = dump[i];
    if (c == '[' || c == '{') {
      if (++depth == 2)
        objects.emplace_back();
    } else if (c == ']' || c == '}') {
      --depth;
    } else if (c == '"') {
      std::string text;
      for (++i; i < dump.size() && dump[i] != '"'; ++i)
        text += dump[i] == '\\' && i + 1 < dump.size() ? dump[++i] : dump[i];
      std::size_t next = dump.find_first_not_of(" \t\n", i + 1);
      if (next != std::string::npos && dump[next] == ':') {
        key = text;
      } else if (!objects.empty() && depth >= 2) {
        if (key == "type" && depth == 2)
          objects.back().type = text;
        else if (key == "node.name")
          objects.back().name = text;
      }
    }
  }
  std::vector<std::string> names;
  for (const Object& object : objects)
    if (object.type == "PipeWire:Interface:" + type)
      names.push_back(object.name);
  return names;
}

// The device plugins a session manager's monitors load, found among what a process has mapped.
std::vector<std::string> DevicePluginsMapped(pid_t pid)
{
  std::ifstream maps("/proc/" + std::to_string(pid) + "/maps");
  std::vector<std::string> found;
  for (std::string line; std::getline(maps, line);)
    for (const char* plugin : {"/spa-0.2/alsa/", "/spa-0.2/bluez5/", "/spa-0.2/v4l2/",
                               "/spa-0.2/libcamera/", "/pulse/modules/module-alsa",
                               "/pulse/modules/module-udev", "/pulse/modules/module-bluez"})
      if (line.find(plugin) != std::string::npos &&
          std::find(found.begin(), found.end(), plugin) == found.end())
        found.push_back(plugin);
  return found;
}

// Nothing of the machine's in the private server: its null sink is the only sink, and no
// sound card, Bluetooth device or camera is there, nor the monitor that would look for one. On
// a machine without any of them, that no monitor has loaded its plugin is what shows it.
TEST_P(SoundServers, HoldsItsNullSinkAndNoDeviceOfTheMachine)
{
  // Whatever the session manager loads, it loads as it starts: give it time to have done so.
  std::this_thread::sleep_for(1s);
  std::string sinks, sources, cards, modules;
  ASSERT_TRUE(RunClient(*server, {"pactl", "list", "short", "sinks"}, 5000, &sinks));
  ASSERT_TRUE(RunClient(*server, {"pactl", "list", "short", "sources"}, 5000, &sources));
  ASSERT_TRUE(RunClient(*server, {"pactl", "list", "short", "cards"}, 5000, &cards));
  ASSERT_TRUE(RunClient(*server, {"pactl", "list", "short", "modules"}, 5000, &modules));
  EXPECT_EQ(Names(sinks), std::vector<std::string>{server->sink}) << sinks;
  EXPECT_EQ(Names(sources), std::vector<std::string>{server->sink + ".monitor"}) << sources;
  EXPECT_EQ(cards, "");
  if (GetParam() == ServerKind::PulseAudio) {
    std::vector<std::string> loaded = Names(modules);
    std::sort(loaded.begin(), loaded.end());
    EXPECT_EQ(loaded, (std::vector<std::string>{"module-native-protocol-unix", "module-null-sink"}))
        << modules;
  } else {
    std::string dump;
    ASSERT_TRUE(RunClient(*server, {"pw-dump"}, 5000, &dump));
    EXPECT_EQ(GraphObjects(dump, "Device"), std::vector<std::string>{}) << dump;
    // The null sink, and the two drivers every graph has of itself.
    for (const std::string& node : GraphObjects(dump, "Node"))
      EXPECT_TRUE(node == server->sink || node == "Dummy-Driver" || node == "Freewheel-Driver")
          << "node " << node << " in the graph";
    EXPECT_NE(GraphObjects(dump, "Node"), std::vector<std::string>{}) << dump;
  }
  for (pid_t pid : server->pids)
    EXPECT_EQ(DevicePluginsMapped(pid), std::vector<std::string>{}) << "process " << pid;
}

TEST_P(SoundServers, AFrozenServerAnswersNothingUntilThawed)
{
  const Heard four = Asset("words/04-four.wav");
  Samples rec = Record([&] {
    FreezeServer(*server);
    EXPECT_EQ(StateOf(server->pids.back()).state, 'T');
    pid_t player = StartClient(*server, {"paplay", steadily, assets + "/" + four.name});
    std::this_thread::sleep_for(300ms);
    int status = 0;
    EXPECT_EQ(waitpid(player, &status, WNOHANG), 0) << "paplay got through to a frozen server";
    ThawServer(*server);
    EXPECT_TRUE(FinishClient(player));
  });
  EXPECT_NE(StateOf(server->pids.back()).state, 'T');
  EXPECT_NE(FindSound(rec, four.samples), notFound);
}

TEST_P(SoundServers, ComesBackOnTheSameSocketAfterAKill)
{
  const std::vector<pid_t> before = server->pids;
  const std::string socket = server->socket;
  KillServer(*server);
  for (pid_t pid : before)
    EXPECT_NE(StateOf(pid).state, 'S') << "process " << pid << " still there";
  EXPECT_FALSE(RunClient(*server, {"paplay", steadily, assets + "/words/05-five.wav"}, 5000));
  std::string why;
  ASSERT_TRUE(RestartServer(*server, why)) << why;
  EXPECT_EQ(server->socket, socket);
  const Heard five = Asset("words/05-five.wav");
  const std::string path = assets + "/" + five.name;
  Samples rec = Record([&] { EXPECT_TRUE(RunClient(*server, {"paplay", steadily, path})); });
  EXPECT_EQ(CheckHeardOnServer(*server, rec, {five}), "");
}

TEST_P(SoundServers, KillsAStreamThatIsPlaying)
{
  EXPECT_FALSE(KillClientStreams(*server)) << "nothing was playing";
  const Heard intro = Asset("Intro.wav", false);
  Samples rec = Record([&] {
    pid_t player = StartClient(*server, {"paplay", steadily, assets + "/Intro.wav"});
    auto deadline = Clock::now() + 5s;
    while (!HasClientStream(*server) && Clock::now() < deadline)
      std::this_thread::sleep_for(20ms);
    std::this_thread::sleep_for(300ms);
    EXPECT_TRUE(KillClientStreams(*server));
    // paplay hears of it at once, long before its seven seconds are up.
    EXPECT_FALSE(FinishClient(player, 3000));
  });
  EXPECT_EQ(CheckHeardOnServer(*server, rec, {intro}), "");
  Heard whole = intro;
  whole.wholly = true;
  EXPECT_NE(CheckHeardOnServer(*server, rec, {whole}), "") << "the stream was not cut off";
}

TEST_P(SoundServers, LeavesNoProcessAndNoFolderBehind)
{
  std::string why;
  auto recording = StartRecording(*server, why);
  ASSERT_TRUE(recording) << why;
  std::vector<pid_t> pids = server->pids;
  pids.push_back(recording->pid);
  if (server->bus > 0)
    pids.push_back(server->bus);
  const std::string dir = server->dir;
  recording.reset();
  server.reset();
  for (pid_t pid : pids)
    EXPECT_FALSE(fs::exists("/proc/" + std::to_string(pid))) << "process " << pid << " is left";
  EXPECT_FALSE(fs::exists(dir));
}

// At 48 kHz, as on most desktops, what was played at 22050 Hz comes back resampled twice: only
// similar, yet found in order.
TEST_P(SoundServers, AtAnotherRateSoundsAreFoundBySimilarity)
{
  std::string why;
  server = StartServer(GetParam(), why, {.rate = 48000});
  ASSERT_TRUE(server) << why;
  EXPECT_FALSE(server->bitExact);
  const Heard high = Asset("TooHigh.wav"), low = Asset("TooLow.wav");
  Samples rec = Record([&] {
    EXPECT_TRUE(RunClient(*server, {"paplay", steadily, assets + "/" + high.name}));
    EXPECT_TRUE(RunClient(*server, {"paplay", steadily, assets + "/" + low.name}));
  });
  EXPECT_NE(CheckHeardInOrder(rec, {high, low}, 1), "") << "bit for bit after all";
  EXPECT_EQ(CheckHeardOnServer(*server, rec, {high, low}), "");
  EXPECT_NE(CheckHeardOnServer(*server, rec, {low, high}), "");
}

TEST_P(PipeWireServer, GivesBackWhatPwPlayPlays)
{
  // pw-play leaves out the part-filled quantum at a file's end: neither is heard whole.
  const Heard two = Asset("words/02-two.wav", false), three = Asset("words/03-three.wav", false);
  Samples rec = Record([&] {
    EXPECT_TRUE(RunClient(*server, {"pw-play", "--target", server->sink, assets + "/" + two.name}));
    EXPECT_TRUE(
        RunClient(*server, {"pw-play", "--target", server->sink, assets + "/" + three.name}));
  });
  EXPECT_EQ(CheckHeardOnServer(*server, rec, {two, three}), "");
}

INSTANTIATE_TEST_SUITE_P(, SoundServers,
                         testing::Values(ServerKind::PulseAudio, ServerKind::PipeWire),
                         [](const auto& kind) { return ServerName(kind.param); });

INSTANTIATE_TEST_SUITE_P(, PipeWireServer, testing::Values(ServerKind::PipeWire),
                         [](const auto& kind) { return ServerName(kind.param); });

} // namespace
