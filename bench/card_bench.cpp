// The real game without a sound server, at the tests' own card (an ALSA plug-in that takes
// frames in real time, exclusive like hw:N, and dates each start), reached as ALSA's `default`
// through `plug`, beside aplay playing the same words on the same card, in the same run and
// interleaved.
//
//   card_bench [--quick] [--pairs N]
//
// At 48 kHz stereo (what dmix runs on most cards) and at 22050 Hz mono (nothing converted),
// with the cores idle and then all busy, each player in turn plays pairs of words: a key after
// at least 500 ms of silence, then a key 30 to 80 ms after that word began to sound. A key of
// aplay's is its start, after the one before it has been stopped (SIGTERM, as a player stops
// it). Timed from the key: to the card's start, and to the word's first audible frame there
// (the card plays from its start in real time). And how much of each word heard to its end
// reached the card. Prints rows of a Markdown table; no figure makes it fail.
#include "bench/busy.h"
#include "bench/stats.h"
#include "tests/support/alsa_devices.h"
#include "tests/support/matching.h"
#include "tests/support/processes.h"
#include "tests/support/pty_game.h"
#include "tests/support/recording.h"

#include <algorithm>
#include <cmath>
#include <csignal>
#include <cstdarg>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <optional>
#include <random>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

using namespace std::chrono_literals;

namespace {

const std::string gameDir = GBE_GAME_DIR;
constexpr int audible = 100;
bool failed = false;

struct Word {
  std::string file;
  Samples pcm; // at 22050 Hz
  std::size_t firstSound = 0;
  std::size_t lastSound = 0;
  double lengthMs = 0;
};

std::vector<Word> LoadWords(const std::string& dir)
{
  std::vector<Word> words;
  for (WordFile& f : BankWordFiles(gameDir + "/Numbers.fsb", dir)) {
    Word w;
    w.file = std::move(f.file);
    w.pcm = std::move(f.pcm);
    auto loud = [](std::int16_t v) { return std::abs(v) > audible; };
    w.firstSound =
        static_cast<std::size_t>(std::find_if(w.pcm.begin(), w.pcm.end(), loud) - w.pcm.begin());
    w.lastSound =
        w.pcm.size() - 1 -
        static_cast<std::size_t>(std::find_if(w.pcm.rbegin(), w.pcm.rend(), loud) - w.pcm.rbegin());
    w.lengthMs = static_cast<double>(w.pcm.size()) * 1000.0 / 22050;
    words.push_back(std::move(w));
  }
  return words;
}

// The card's starts so far, from its events file.
std::vector<std::int64_t> Starts(const std::string& file)
{
  std::vector<std::int64_t> starts;
  std::ifstream events(file + ".events");
  std::string what;
  std::int64_t ns = 0;
  std::uint64_t frame = 0;
  while (events >> what >> ns >> frame)
    if (what == "start")
      starts.push_back(ns);
  return starts;
}

std::int64_t WaitForStart(const std::string& file, std::size_t count,
                          std::chrono::milliseconds limit)
{
  auto deadline = Clock::now() + limit;
  for (;;) {
    auto starts = Starts(file);
    if (starts.size() > count)
      return starts[count];
    if (Clock::now() > deadline)
      return -1;
    std::this_thread::sleep_for(1ms);
  }
}

enum KeyKind { afterPause, duringWord };

struct Key {
  bool game = true;
  KeyKind kind = afterPause;
  bool busy = false;
  int word = 1;
  std::int64_t at = 0;
  std::size_t play = 0; // the card's play it started, by index
  bool cut = false;     // cut off by the next key
};

struct Player {
  bool game = true;
  RunningGame* running = nullptr;
  pid_t aplay = -1;
  int number = 1;
  int direction = 1;
  Env env;
};

void StopAplay(Player& p)
{
  if (p.aplay <= 0)
    return;
  kill(p.aplay, SIGTERM);
  if (WaitUntil(p.aplay, Clock::now() + 1s) == -1)
    EndProgram(p.aplay);
  p.aplay = -1;
}

Key Press(Player& p, const std::vector<Word>& words, KeyKind kind)
{
  if (p.number + p.direction < 1 || p.number + p.direction > 20)
    p.direction = -p.direction;
  p.number += p.direction;
  Key k;
  k.game = p.game;
  k.kind = kind;
  k.word = p.number;
  if (p.game) {
    SendKeys(*p.running, p.direction > 0 ? "i" : "k");
    k.at = Ns(p.running->lastKeyAt);
  } else {
    k.at = Ns(Clock::now());
    StopAplay(p);
    p.aplay = StartProgram({.argv = {"aplay", "-q", "-D", "default",
                                     words[static_cast<std::size_t>(p.number - 1)].file},
                            .env = p.env,
                            .inherit = true});
  }
  return k;
}

struct Cell {
  std::string name;
  int rate = 48000;
  int channels = 2;
};

// The word at the card's rate, as alsa-lib's linear converter gives it.
Samples AtRate(const Samples& in, int rate)
{
  Samples out(in.size() * static_cast<std::size_t>(rate) / 22050);
  for (std::size_t i = 0; i < out.size(); ++i) {
    double at = static_cast<double>(i) * 22050 / rate;
    auto j = static_cast<std::size_t>(at);
    double a = in[j], b = j + 1 < in.size() ? in[j + 1] : 0.0;
    out[i] = static_cast<std::int16_t>(std::lround(a + (b - a) * (at - static_cast<double>(j))));
  }
  return out;
}

// Whether the cut of the word the card played as `old` by the key at `keyAt` clicks, by the tests'
// measure (CutClicks), the words as shipped at the card's rate. Nothing when the key came in the
// word's silence.
std::optional<bool> Clicks(const CardRecording& card, const CardPlay& old, const CardPlay& next,
                           const Word& word, const Word& nextWord, std::int64_t keyAt, int rate)
{
  Samples heard = card.Channel(old, 0);
  std::size_t cut = heard.size();
  Samples after = card.Channel(next, 0);
  heard.insert(heard.end(), after.begin(), after.end());
  Samples shipped = AtRate(word.pcm, rate);
  auto ms = [rate](int n) { return static_cast<std::size_t>(rate * n / 1000); };
  if (keyAt < old.startNs)
    return std::nullopt;
  auto key = static_cast<std::size_t>((keyAt - old.startNs) * rate / 1000000000);
  std::size_t lastSound = word.lastSound * static_cast<std::size_t>(rate) / 22050;
  if (key < ms(10) || key >= lastSound || key > cut)
    return std::nullopt;
  int own = LargestJump(shipped, key - ms(10), key + ms(4));
  int step = LargestJump(heard, key, std::max(key, cut) + ms(3));
  return CutClicks(step, own, LargestJump(AtRate(nextWord.pcm, rate), 0, ms(3) + 1));
}

std::string Summary(const std::vector<double>& ms)
{
  if (ms.empty())
    return "none";
  return Format("%.2f / %.2f / %.2f ms", Percentile(ms, 50), Percentile(ms, 90),
                Percentile(ms, 100));
}

void RunCell(const Cell& cell, int pairs, std::mt19937& random)
{
  AlsaFolder alsa;
  const std::string file = alsa.Path("played.raw");
  WriteAlsaConfig(alsa, CardPcm("card", file, {.rate = cell.rate, .channels = cell.channels}) +
                            PlugPcm("!default", "card"));
  std::vector<Word> words = LoadWords(alsa.Path("words"));
  if (words.size() < 20) {
    std::fprintf(stderr, "card_bench: no words\n");
    failed = true;
    return;
  }
  Env env = AlsaEnv(alsa, "");
  RunningGame game = StartGame(env);
  if (!WaitForOutput(game, "Tries: 0", 0, 10s)) {
    std::fprintf(stderr, "card_bench: the game did not start: %s\n", game.errors.c_str());
    failed = true;
    return;
  }
  // The intro plays until the first key; a few keys warm the game up.
  std::this_thread::sleep_for(300ms);
  std::vector<Key> keys;
  Player gp{.game = true, .running = &game, .env = {}};
  Player ap{.game = false, .env = {{"ALSA_CONFIG_PATH", alsa.config}}};
  for (int i = 0; i < 3; ++i) {
    Press(gp, words, afterPause);
    std::this_thread::sleep_for(600ms);
  }
  std::vector<pid_t> busy;
  for (bool busyCores : {false, true}) {
    std::fprintf(stderr, "%s, %s...\n", cell.name.c_str(), busyCores ? "busy cores" : "idle");
    if (busyCores)
      StartBusy(busy, 600);
    for (int r = 0; r < pairs; ++r) {
      std::vector<Player*> order = {&gp, &ap};
      std::shuffle(order.begin(), order.end(), random);
      for (Player* p : order) {
        // Silence, and the card free: at least 500 ms after the last word's end.
        std::this_thread::sleep_for(std::chrono::microseconds(500000 + random() % 20000));
        std::size_t before = Starts(file).size();
        Key first = Press(*p, words, afterPause);
        first.busy = busyCores;
        std::int64_t start = WaitForStart(file, before, 2000ms);
        if (start < 0) {
          std::fprintf(stderr, "card_bench: a word never reached the card\n");
          continue;
        }
        const Word& w = words[static_cast<std::size_t>(first.word - 1)];
        std::int64_t sounding =
            start + static_cast<std::int64_t>(w.firstSound) * 1000000000 / 22050;
        std::int64_t pressAt = sounding + (30 + static_cast<std::int64_t>(random() % 51)) * 1000000;
        std::this_thread::sleep_for(
            std::chrono::nanoseconds(std::max<std::int64_t>(0, pressAt - Ns(Clock::now()))));
        first.cut = true;
        first.play = before;
        keys.push_back(first);
        Key second = Press(*p, words, duringWord);
        second.busy = busyCores;
        second.play = before + 1;
        keys.push_back(second);
        const Word& next = words[static_cast<std::size_t>(second.word - 1)];
        std::this_thread::sleep_for(
            std::chrono::milliseconds(static_cast<long>(next.lengthMs) + 300));
        StopAplay(*p);
      }
    }
    StopBusy(busy);
  }
  SendKeys(game, "q");
  int status = FinishGame(game, 10s);
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
    std::fprintf(stderr, "card_bench: the game did not end cleanly (%d)\n", status);
    failed = true;
  }
  StopAplay(ap);

  CardRecording card = ReadCard(file, cell.channels);
  for (bool busyCores : {false, true}) {
    std::string where =
        cell.name + (busyCores ? Format(", all %u cores busy", std::thread::hardware_concurrency())
                               : ", idle cores");
    int lostEnd[2] = {0, 0}, whole[2] = {0, 0};
    double leastReached[2] = {100, 100};
    std::vector<double> letGo; // the game's card closed, after the end of a word heard whole
    int clicks[2] = {0, 0}, cuts[2] = {0, 0};
    for (std::size_t i = 1; i < keys.size(); ++i) {
      const Key& k = keys[i];
      const Key& cutOff = keys[i - 1];
      if (k.busy != busyCores || k.kind != duringWord || !cutOff.cut || k.play >= card.plays.size())
        continue;
      std::optional<bool> click =
          Clicks(card, card.plays[cutOff.play], card.plays[k.play],
                 words[static_cast<std::size_t>(cutOff.word - 1)],
                 words[static_cast<std::size_t>(k.word - 1)], k.at, cell.rate);
      if (!click)
        continue;
      ++cuts[k.game ? 0 : 1];
      clicks[k.game ? 0 : 1] += *click ? 1 : 0;
    }
    for (KeyKind kind : {afterPause, duringWord}) {
      std::vector<double> toStart[2], toSound[2];
      for (const Key& k : keys) {
        if (k.busy != busyCores || k.kind != kind || k.play >= card.plays.size())
          continue;
        const CardPlay& play = card.plays[k.play];
        const Word& w = words[static_cast<std::size_t>(k.word - 1)];
        int who = k.game ? 0 : 1;
        toStart[who].push_back(static_cast<double>(play.startNs - k.at) / 1e6);
        Samples left = card.Channel(play, 0);
        auto loud = std::find_if(left.begin(), left.end(),
                                 [](std::int16_t v) { return std::abs(v) > audible; });
        if (loud != left.end())
          toSound[who].push_back(static_cast<double>(play.startNs - k.at) / 1e6 +
                                 static_cast<double>(loud - left.begin()) * 1000.0 / cell.rate);
        if (!k.cut && loud != left.end()) {
          // From its first to its last audible frame, against the word's own.
          auto last = std::find_if(left.rbegin(), left.rend(),
                                   [](std::int16_t v) { return std::abs(v) > audible; });
          double heardMs = static_cast<double>((left.rend() - last) - (loud - left.begin())) *
                           1000.0 / cell.rate;
          double wordMs = static_cast<double>(w.lastSound + 1 - w.firstSound) * 1000.0 / 22050;
          double reached = 100.0 * std::min(1.0, heardMs / wordMs);
          leastReached[who] = std::min(leastReached[who], reached);
          ++whole[who];
          if (heardMs < wordMs - 2)
            ++lostEnd[who];
          if (k.game && play.closedNs >= 0)
            letGo.push_back(static_cast<double>(play.closedNs - play.startNs) / 1e6 - w.lengthMs);
        }
      }
      const char* what =
          kind == afterPause ? "after >= 500 ms of silence" : "during a word (30-80 ms in)";
      Row(where, Format("key %s to the card's start: median / p90 / max", what),
          "game " + Summary(toStart[0]) + "; aplay " + Summary(toStart[1]) +
              (toStart[0].empty() || toStart[1].empty()
                   ? ""
                   : Format("; game/aplay %.2f (target <= 0.3)",
                            Percentile(toStart[0], 50) / Percentile(toStart[1], 50))));
      Row(where, Format("key %s to the word's first audible frame at the card", what),
          "game " + Summary(toSound[0]) + "; aplay " + Summary(toSound[1]));
    }
    Row(where,
        "cuts inside a word that click: a step over twice the word's own (the game fades a cut "
        "over 3 ms; aplay is stopped)",
        Format("game %d of %d; aplay %d of %d (target 0)", clicks[0], cuts[0], clicks[1], cuts[1]));
    Row(where, "the game lets the card go, after the end of a word heard to its end",
        Summary(letGo) + " (target about 200 ms)");
    Row(where,
        "words heard to their end that lost some of it (and the least of a word that reached the "
        "card)",
        Format("game %d of %d (%.1f%%); aplay %d of %d (%.1f%%) (target 0)", lostEnd[0], whole[0],
               leastReached[0], lostEnd[1], whole[1], leastReached[1]));
  }
  std::vector<double> all;
  for (const Key& k : keys)
    if (k.game && k.play < card.plays.size())
      all.push_back(static_cast<double>(card.plays[k.play].startNs - k.at) / 1e6);
  Row(cell.name, "the game's slowest key to the card's start, every cell",
      Format("%.2f ms of %zu keys; %zu over 15 ms (target none)", Percentile(all, 100), all.size(),
             static_cast<std::size_t>(
                 std::count_if(all.begin(), all.end(), [](double ms) { return ms > 15; }))));
}

} // namespace

int main(int argc, char** argv)
{
  int pairs = 12;
  for (int i = 1; i < argc; ++i) {
    std::string a = argv[i];
    if (a == "--quick") {
      pairs = 3;
    } else if (a == "--pairs" && i + 1 < argc) {
      pairs = std::max(1, std::atoi(argv[++i]));
    } else {
      std::fprintf(stderr, "usage: %s [--quick] [--pairs N]\n", argv[0]);
      return 2;
    }
  }
  if (FindOnPath("aplay").empty()) {
    std::fprintf(stderr, "card_bench: aplay is not installed (alsa-utils)\n");
    return 1;
  }
  std::signal(SIGPIPE, SIG_IGN);
  std::mt19937 random(7);
  for (const Cell& cell : {Cell{"test card, 48 kHz stereo through plug", 48000, 2},
                           Cell{"test card, 22050 Hz mono through plug", 22050, 1}})
    RunCell(cell, pairs, random);
  return failed ? 1 : 0;
}
