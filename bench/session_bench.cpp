// The real game measured from outside, as a player meets it: in a pseudo-terminal of its own,
// keys written to it, its sound caught at the monitor of a null sink, beside `paplay` and
// `pw-play` playing the same words, one process per sound, in the same run and interleaved.
//
//   session_bench [--quick] [--pairs N] [--games N] [--idle-seconds S] [--servers pulse,pipewire]
//
// At each server (a private PulseAudio; a headless PipeWire with its pulse server) and with the
// cores idle and then all busy, every player in turn, in a shuffled order, plays pairs of words:
// a key after at least 500 ms of silence, then a key 30 to 80 ms after that word began to sound;
// how many of those cuts clicked. Then: what the game costs while a word plays and while it
// waits for a key, and every key's text with the server frozen. Prints rows of a Markdown table.
// Only a fault (a game that crashed or hung, a server that would not start) makes it fail; no
// figure does.
#include "bench/busy.h"
#include "bench/stats.h"
#include "tests/support/alsa_devices.h"
#include "tests/support/matching.h"
#include "tests/support/pty_game.h"
#include "tests/support/recording.h"
#include "tests/support/sound_servers.h"

#include <algorithm>
#include <cmath>
#include <csignal>
#include <cstdarg>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <random>
#include <sstream>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

namespace fs = std::filesystem;
using namespace std::chrono_literals;

namespace {

const std::string gameDir = GBE_GAME_DIR;
// A sample louder than this is sound, for the recordings and the monitor alike.
constexpr int loud = 300;
constexpr std::int64_t msNs = 1000000;

// ---- being stopped from outside

// The handler only takes note; the benchmark looks at it in every wait (all of them bounded),
// ends its servers, recorder, players and busy loops there, and then ends by the same signal.
volatile std::sig_atomic_t stopSignal = 0;
std::vector<pid_t> busy;

void CheckStop()
{
  if (!stopSignal)
    return;
  int sig = stopSignal;
  StopBusy(busy);
  EndEverythingStarted();
  std::signal(sig, SIG_DFL);
  raise(sig);
}

void Sleep(std::chrono::nanoseconds d)
{
  auto until = Clock::now() + d;
  while (Clock::now() < until) {
    CheckStop();
    std::this_thread::sleep_for(std::min<std::chrono::nanoseconds>(until - Clock::now(), 20ms));
  }
}

void SleepUntil(std::int64_t ns)
{
  std::int64_t now = NowNs();
  if (ns > now)
    Sleep(std::chrono::nanoseconds(ns - now));
}

// A fault of the benchmark or of the game, not a slow figure: said once, and the run fails.
bool failed = false;
void Fail(const std::string& what)
{
  std::fprintf(stderr, "session_bench: %s\n", what.c_str());
  failed = true;
}

// ---- the monitor, recorded timed (StartRecording) at the sink's rate; how a sample is dated
// from its reads, and why: docs/sound-servers.md, "Dating a sound in the benchmarks".

std::unique_ptr<MonitorRecording> StartRecorder(SoundServer& server, int rate)
{
  std::string why;
  auto recording =
      StartRecording(server, why, {.rate = rate, .latencyMs = 5, .timed = true, .loud = loud});
  if (!recording)
    Fail(why);
  return recording;
}

std::int64_t LoudAt(const MonitorRecording& r)
{
  return Ns(LastSoundAt(r));
}

// Waits until the monitor has had no sound for `quiet`; bounded.
void WaitForQuiet(const MonitorRecording& r, std::chrono::milliseconds quiet)
{
  auto deadline = NowNs() + 5000 * msNs;
  while (NowNs() - LoudAt(r) < std::chrono::nanoseconds(quiet).count() && NowNs() < deadline)
    Sleep(2ms);
}

// The arrival of the first read with sound in it after `after`, or -1 within the timeout.
std::int64_t WaitForSound(const MonitorRecording& r, std::int64_t after,
                          std::chrono::milliseconds timeout)
{
  auto deadline = NowNs() + std::chrono::nanoseconds(timeout).count();
  while (LoudAt(r) <= after) {
    if (NowNs() > deadline)
      return -1;
    CheckStop();
    std::this_thread::sleep_for(200us);
  }
  return LoudAt(r);
}

// What was recorded, once the recorder has stopped: the samples and the clock line.
struct Take {
  int rate = 0;
  Samples x;
  std::vector<std::int64_t> readAt;
  std::vector<std::size_t> readEnd;
};

Take TakeOf(MonitorRecording& r)
{
  Take t;
  t.rate = r.options.rate;
  t.x = StopRecording(r);
  std::lock_guard guard(r.lock);
  for (Clock::time_point at : r.readAt)
    t.readAt.push_back(Ns(at));
  t.readEnd = r.readEnd;
  return t;
}

// The constant c of docs/sound-servers.md, from the reads that arrived within 250 ms of `t`.
double OffsetNear(const Take& take, std::int64_t t)
{
  auto from = std::lower_bound(take.readAt.begin(), take.readAt.end(), t - 250 * msNs);
  auto to = std::upper_bound(take.readAt.begin(), take.readAt.end(), t + 250 * msNs);
  double best = std::numeric_limits<double>::infinity();
  for (auto it = from; it != to; ++it) {
    auto k = static_cast<std::size_t>(it - take.readAt.begin());
    best = std::min(best, static_cast<double>(*it) -
                              static_cast<double>(take.readEnd[k]) * 1e9 / take.rate);
  }
  return best;
}

double SampleAt(const Take& take, std::int64_t t)
{
  return (static_cast<double>(t) - OffsetNear(take, t)) * take.rate / 1e9;
}

// When the line puts the end of the read that brought sample i.
double TimeOfSample(const Take& take, std::size_t i)
{
  auto k = std::min(
      static_cast<std::size_t>(std::upper_bound(take.readEnd.begin(), take.readEnd.end(), i) -
                               take.readEnd.begin()),
      take.readAt.size() - 1);
  return static_cast<double>(take.readEnd[k]) * 1e9 / take.rate + OffsetNear(take, take.readAt[k]);
}

// ---- the words

struct Word {
  std::string file;     // for the peers to play
  Samples pcm;          // at the monitor's rate
  std::size_t lead = 0; // its first sound
  std::size_t head = 0; // where the part looked for starts: just before the first sound
  double lengthMs = 0;
};

Samples Resampled(const Samples& in, int from, int to)
{
  // Linear interpolation: close enough to the server's resampler for a correlation.
  Samples out(in.size() * static_cast<std::size_t>(to) / static_cast<std::size_t>(from));
  for (std::size_t i = 0; i < out.size(); ++i) {
    double at = static_cast<double>(i) * from / to;
    auto j = static_cast<std::size_t>(at);
    double f = at - static_cast<double>(j);
    double a = in[j], b = j + 1 < in.size() ? in[j + 1] : 0.0;
    out[i] = static_cast<std::int16_t>(std::lround(a + (b - a) * f));
  }
  return out;
}

// The bank's words, each also as a WAV file of its own for the peers.
std::vector<Word> LoadWords(const std::string& dir, int rate)
{
  std::vector<Word> words;
  for (WordFile& f : BankWordFiles(gameDir + "/Numbers.fsb", dir)) {
    Word w;
    w.file = std::move(f.file);
    w.pcm = Resampled(f.pcm, 22050, rate);
    auto first =
        std::find_if(w.pcm.begin(), w.pcm.end(), [](std::int16_t v) { return std::abs(v) > loud; });
    w.lead = static_cast<std::size_t>(first - w.pcm.begin());
    w.head = w.lead - std::min<std::size_t>(w.lead, static_cast<std::size_t>(rate / 500));
    w.lengthMs = static_cast<double>(f.pcm.size()) * 1000.0 / 22050;
    words.push_back(std::move(w));
  }
  return words;
}

// Where in [from, to) the word's head matches best, and how well.
Match FindWord(const Take& take, const Word& word, std::size_t from, std::size_t to)
{
  std::size_t n = std::min<std::size_t>(word.pcm.size() - word.head,
                                        static_cast<std::size_t>(take.rate / 40)); // 25 ms
  return BestMatch(take.x, word.pcm.data() + word.head, n, from, to);
}

// Whether the word sounded as recorded from `start` (its first sample in the recording) up to
// `end` samples of it: every 10 ms with sound in it found where it belongs. A device that ran
// dry puts silence in a word and everything after it out of place.
// `badAt`: where in the word, in samples, the first piece out of place starts.
bool Whole(const Take& take, const Word& word, std::size_t start, std::size_t end,
           std::size_t& badAt)
{
  auto chunk = static_cast<std::size_t>(take.rate / 100);
  for (std::size_t w = word.head; w + chunk <= std::min(end, word.pcm.size()); w += chunk) {
    double e = 0;
    for (std::size_t j = 0; j < chunk; ++j)
      e += static_cast<double>(word.pcm[w + j]) * word.pcm[w + j];
    if (std::sqrt(e / static_cast<double>(chunk)) < 150)
      continue;
    double c = 0;
    for (std::size_t d = 0; d < 7; ++d)
      if (std::size_t at = start + w + d; at >= 3 && at - 3 + chunk <= take.x.size())
        c = std::max(c, Correlation(take.x.data() + at - 3, word.pcm.data() + w, chunk));
    if (c < 0.5) {
      badAt = w;
      return false;
    }
  }
  return true;
}

// ---- the players

enum Kind { theGame, paplayPeer, pwplayPeer, aplayPeer };
const char* Name(Kind k)
{
  return k == theGame ? "game" : k == paplayPeer ? "paplay" : k == pwplayPeer ? "pw-play" : "aplay";
}

// The ALSA device of the ALSA cell: the pulse plug-in at the cell's PulseAudio.
const std::string alsaDevice = "card";

enum KeyKind { firstKey, afterPause, duringWord };

struct Key {
  Kind player;
  KeyKind kind;
  int word = 0;             // 1..20
  std::int64_t at = 0;      // the key's write, or the peer's start
  std::int64_t textAt = -1; // the count line seen, for the game
  std::int64_t cutAt = -1;  // the next key, which cuts this word off; -1: heard to its end
  std::size_t before = 0;   // index of the key before it in the same pair, for its spacing
  bool paired = false;
  bool busyCores = false;
};

struct Player {
  Kind kind = theGame;
  RunningGame* game = nullptr;
  int number = 1;
  int direction = 1;
  pid_t last = -1;
  const std::vector<Word>* words = nullptr;
  const SoundServer* server = nullptr;         // a peer's, with what it needs besides the server's
  const MonitorRecording* recording = nullptr; // the game's, for PlayingRow
  Env env;
};

Player MakePlayer(Kind kind, const std::vector<Word>& words, const SoundServer* server = nullptr,
                  const Env& env = {})
{
  Player p;
  p.kind = kind;
  p.words = &words;
  p.server = server;
  p.env = env;
  return p;
}

int NextNumber(Player& p)
{
  if (p.number + p.direction < 1 || p.number + p.direction > 20)
    p.direction = -p.direction;
  return p.number + p.direction;
}

// The peer's way to cut a word off: end its player, killed as a player's would be. One that was
// heard to its end has ended by then.
void ReapPeer(Player& p)
{
  if (p.last <= 0)
    return;
  StopClient(p.last);
  p.last = -1;
}

Key Press(Player& p, KeyKind kind)
{
  Key k{p.kind, kind};
  int next = NextNumber(p);
  if (p.kind == theGame) {
    std::size_t from = p.game->output.size();
    SendKeys(*p.game, p.direction > 0 ? "i" : "k");
    k.at = Ns(p.game->lastKeyAt);
    if (WaitForOutput(*p.game, "Tries: ", from, 2000ms))
      k.textAt = NowNs();
  } else {
    k.at = NowNs();
    ReapPeer(p);
    const std::string& file = (*p.words)[static_cast<std::size_t>(next - 1)].file;
    std::vector<std::string> argv = {p.kind == paplayPeer ? "paplay" : "pw-play", file};
    if (p.kind == aplayPeer)
      argv = {"aplay", "-q", "-D", alsaDevice, file};
    p.last = StartClient(*p.server, argv, -1, p.env);
  }
  p.number = next;
  k.word = next;
  return k;
}

double LengthMs(const Player& p)
{
  return (*p.words)[static_cast<std::size_t>(p.number - 1)].lengthMs;
}

// A key after a pause, then a key 30 to 80 ms after its word began to sound.
void PlayPair(Player& p, const MonitorRecording& rec, std::vector<Key>& keys, std::mt19937& random,
              bool busyCores)
{
  WaitForQuiet(rec, 500ms);
  Sleep(std::chrono::microseconds(random() % 20000));
  keys.push_back(Press(p, afterPause));
  keys.back().busyCores = busyCores;
  std::size_t first = keys.size() - 1;
  std::int64_t heard = WaitForSound(rec, keys[first].at, 2000ms);
  if (heard < 0) {
    Sleep(std::chrono::milliseconds(static_cast<long>(LengthMs(p))));
    return;
  }
  // The read that brought the word's first sound arrives a little after it sounded.
  SleepUntil(heard + (27 + static_cast<std::int64_t>(random() % 51)) * msNs);
  keys.push_back(Press(p, duringWord));
  keys.back().busyCores = busyCores;
  keys.back().before = first;
  keys.back().paired = true;
  keys[first].cutAt = keys.back().at;
  Sleep(std::chrono::milliseconds(static_cast<long>(LengthMs(p)) + 100));
}

// One column of figures: a server, and how the game and the peers reach it.
struct Cell {
  std::string name; // "PulseAudio", "PipeWire" or the ALSA device's
  std::unique_ptr<SoundServer> server;
  // What the game is given besides: nothing for the game's own choice of a server; an ALSA
  // device for the game played through ALSA's pulse plug-in at this server.
  Env gameEnv;
  std::string ramp; // how the game's device layer cuts a word there
};

Env GameEnv(const Cell& cell)
{
  Env env = cell.server->clientEnv;
  // The game's own choice of device, its server first, unless the cell names an ALSA device.
  env.push_back({"AUDIODEV", ""});
  env.insert(env.end(), cell.gameEnv.begin(), cell.gameEnv.end());
  return env;
}

// Quits the game and says whether it ended as it should.
void QuitGame(RunningGame& game, const std::string& where)
{
  SendKeys(game, "q");
  int status = FinishGame(game, 10s);
  if (status == -1)
    Fail(where + ": the game did not end within 10 s of its quit key");
  else if (WIFSIGNALED(status))
    Fail(where + ": the game died of signal " + std::to_string(WTERMSIG(status)));
  else if (!WIFEXITED(status) || WEXITSTATUS(status) != 0)
    Fail(where + ": the game ended with status " + std::to_string(status));
}

// A new game, its first key pressed while the intro plays.
bool StartAndFirstKey(RunningGame& game, Player& p, std::vector<Key>& keys, const Cell& cell,
                      bool busyCores)
{
  game = StartGame(GameEnv(cell));
  if (!WaitForOutput(game, "Tries: 0", 0, 10s)) {
    Fail(cell.name + ": the game did not start: " + game.errors);
    return false;
  }
  p.game = &game;
  p.number = 1;
  p.direction = 1;
  Sleep(300ms);
  keys.push_back(Press(p, firstKey));
  keys.back().busyCores = busyCores;
  Sleep(std::chrono::milliseconds(static_cast<long>(LengthMs(p)) + 100));
  return true;
}

// ---- what a waiting process costs

struct Use {
  std::int64_t cpuNs = 0;
  long voluntary = 0;
  long involuntary = 0;
  std::size_t threads = 0;
};

// Over every thread: the time each has run (schedstat) and how often it gave up the CPU.
Use Usage(pid_t pid)
{
  Use u;
  std::error_code ec;
  for (const auto& task : fs::directory_iterator("/proc/" + std::to_string(pid) + "/task", ec)) {
    std::ifstream sched(task.path() / "schedstat");
    std::int64_t ns = 0;
    sched >> ns;
    u.cpuNs += ns;
    std::ifstream status(task.path() / "status");
    for (std::string line; std::getline(status, line);) {
      if (line.rfind("voluntary_ctxt_switches:", 0) == 0)
        u.voluntary += std::atol(line.c_str() + 24);
      else if (line.rfind("nonvoluntary_ctxt_switches:", 0) == 0)
        u.involuntary += std::atol(line.c_str() + 27);
    }
    ++u.threads;
  }
  return u;
}

void IdleRow(const std::string& where, pid_t pid, double seconds)
{
  Use before = Usage(pid);
  std::int64_t t0 = NowNs();
  Sleep(std::chrono::milliseconds(static_cast<long>(seconds * 1000)));
  Use after = Usage(pid);
  double s = static_cast<double>(NowNs() - t0) / 1e9;
  std::string note = before.threads == after.threads
                         ? Format("%zu threads", after.threads)
                         : Format("threads %zu then %zu", before.threads, after.threads);
  Row(where, Format("the game waiting for a key, %.0f s from 1 s after its last sound", s),
      Format("%.4f%% of a core, %.2f wake-ups/s (%.2f involuntary), %s (target <= 0.05%%, < 1/s)",
             100.0 * static_cast<double>(after.cpuNs - before.cpuNs) / 1e9 / s,
             static_cast<double>(after.voluntary - before.voluntary) / s,
             static_cast<double>(after.involuntary - before.involuntary) / s, note.c_str()));
}

// What the game costs while its words play, from each key until a little before the word's end:
// the device's own wake-ups, the server's data thread's among them where it has one.
void PlayingRow(const std::string& where, Player& p)
{
  std::int64_t ns = 0;
  Use sum;
  for (int i = 0; i < 8; ++i) {
    WaitForQuiet(*p.recording, 300ms);
    Press(p, afterPause);
    Use before = Usage(p.game->pid);
    std::int64_t t0 = NowNs();
    Sleep(std::chrono::milliseconds(static_cast<long>(LengthMs(p)) - 50));
    Use after = Usage(p.game->pid);
    ns += NowNs() - t0;
    sum.cpuNs += after.cpuNs - before.cpuNs;
    sum.voluntary += after.voluntary - before.voluntary;
    sum.involuntary += after.involuntary - before.involuntary;
  }
  double s = static_cast<double>(ns) / 1e9;
  Row(where, Format("the game while a word plays, %.1f s over 8 words", s),
      Format("%.3f%% of a core, %.1f wake-ups/s (%.1f involuntary)",
             100.0 * static_cast<double>(sum.cpuNs) / 1e9 / s,
             static_cast<double>(sum.voluntary) / s, static_cast<double>(sum.involuntary) / s));
}

// ---- the figures

struct Timed {
  double ms = 0;
  double keySample = 0;   // the key, on the recording's line
  double startSample = 0; // the word's first sample there
  double match = 0;       // how well its head matched
  std::size_t badAt = 0;
  bool heard = false;
  bool whole = true;
  double spacingMs = -1;  // for a key during a word: since that word began to sound
  bool cutInside = false; // for a key during a word: it cut the word before inside its sound
  bool click = false;     // and what was heard there stepped
};

std::size_t LastLoud(const Samples& s)
{
  for (std::size_t i = s.size(); i > 0; --i)
    if (std::abs(s[i - 1]) > loud)
      return i - 1;
  return 0;
}

// A cut inside the old word clicks, by the tests' measure (CutClicks), where what was heard from
// the key to 3 ms into the new word steps past what the two words do there themselves: a dead
// stop, wherever it came (a peer's player is killed at the key, the game's stream cuts where the
// new word starts), or a fade too short. A new word dated a little before its key (the dating's
// own spread, a rewinding sink) is looked at from its start.
void JudgeCut(const Take& take, const Word& old, const Word& next, const Timed& before, Timed& cut)
{
  auto ms = [&take](double n) { return n * take.rate / 1000; };
  double from = std::min(cut.keySample, cut.startSample);
  double fromInto = from - before.startSample;
  double into = cut.startSample - before.startSample;
  if (before.startSample < 0 || fromInto < ms(10) || into >= static_cast<double>(LastLoud(old.pcm)))
    return;
  cut.cutInside = true;
  auto at = [](double x) { return static_cast<std::size_t>(std::max(0.0, x)); };
  int heard = LargestJump(take.x, at(from), at(cut.startSample + ms(3)));
  int own = LargestJump(old.pcm, at(fromInto - ms(10)), at(into + ms(4)));
  cut.click = CutClicks(heard, own, LargestJump(next.pcm, 0, at(ms(3)) + 1));
}

std::vector<Timed> Analyse(const Take& take, const std::vector<Key>& keys,
                           const std::vector<Word>& words)
{
  std::vector<Timed> out(keys.size());
  std::vector<double> onsets(keys.size(), -1);
  for (std::size_t i = 0; i < keys.size(); ++i) {
    const Key& k = keys[i];
    const Word& w = words[static_cast<std::size_t>(k.word - 1)];
    double keyAt = SampleAt(take, k.at);
    auto from = static_cast<std::size_t>(std::max(0.0, keyAt - take.rate / 200.0));
    auto to = from + static_cast<std::size_t>(take.rate * 6 / 10);
    auto [at, c] = FindWord(take, w, from, to);
    out[i].keySample = keyAt;
    out[i].match = c;
    if (c < 0.6)
      continue;
    double start = static_cast<double>(at) - static_cast<double>(w.head);
    out[i].startSample = start;
    // Timed to where the clip's first sample sits on the monitor's line, which the match places
    // to the sample though it is silent: the clip's place less its leading silence, as if it had
    // been played from its beginning. A figure below zero is a server that began the clip part
    // way into that silence (PulseAudio after a pause), not a fault of the clock.
    onsets[i] = TimeOfSample(take, at + w.lead - w.head);
    out[i].heard = true;
    out[i].ms = (TimeOfSample(take, static_cast<std::size_t>(std::max(0.0, start))) -
                 static_cast<double>(k.at)) /
                1e6;
    std::size_t end = w.pcm.size();
    if (k.cutAt >= 0) {
      double cut = SampleAt(take, k.cutAt) - start - take.rate / 50.0;
      end = cut > 0 ? std::min(end, static_cast<std::size_t>(cut)) : 0;
    }
    out[i].whole =
        Whole(take, w, static_cast<std::size_t>(std::max(0.0, start)), end, out[i].badAt);
  }
  for (std::size_t i = 0; i < keys.size(); ++i) {
    if (!keys[i].paired || onsets[keys[i].before] < 0)
      continue;
    out[i].spacingMs = (static_cast<double>(keys[i].at) - onsets[keys[i].before]) / 1e6;
    if (out[i].heard)
      JudgeCut(take, words[static_cast<std::size_t>(keys[keys[i].before].word - 1)],
               words[static_cast<std::size_t>(keys[i].word - 1)], out[keys[i].before], out[i]);
  }
  return out;
}

std::string Summary(const std::vector<double>& ms)
{
  if (ms.empty())
    return "none heard";
  return Format("%.1f ms (max %.1f, n %zu)", Percentile(ms, 50), Percentile(ms, 100), ms.size());
}

void Report(const Cell& cell, const std::vector<Key>& keys, const std::vector<Timed>& t,
            const std::vector<Kind>& players)
{
  for (bool busyCores : {false, true}) {
    std::string where =
        cell.name + (busyCores ? Format(", all %u cores busy", std::thread::hardware_concurrency())
                               : ", idle cores");
    auto select = [&](Kind p, KeyKind kind, std::vector<double>* spacing = nullptr) {
      std::vector<double> ms;
      for (std::size_t i = 0; i < keys.size(); ++i)
        if (keys[i].player == p && keys[i].kind == kind && keys[i].busyCores == busyCores &&
            t[i].heard) {
          ms.push_back(t[i].ms);
          if (spacing && t[i].spacingMs >= 0)
            spacing->push_back(t[i].spacingMs);
        }
      return ms;
    };
    bool any = std::any_of(keys.begin(), keys.end(),
                           [&](const Key& k) { return k.busyCores == busyCores; });
    if (!any)
      continue;
    for (KeyKind kind : {afterPause, duringWord}) {
      std::vector<double> spacing;
      std::vector<double> game = select(theGame, kind, &spacing);
      std::string figures = "game " + Summary(game);
      std::string ratios;
      for (Kind p : players) {
        if (p == theGame)
          continue;
        std::vector<double> peer = select(p, kind);
        figures += Format("; %s ", Name(p)) + Summary(peer);
        if (!game.empty() && !peer.empty())
          ratios += Format("; game/%s %.2f", Name(p), Percentile(game, 50) / Percentile(peer, 50));
      }
      std::string what = kind == afterPause
                             ? "key after >= 500 ms of silence to the word's start at the monitor"
                             : Format("key during a word (%.0f to %.0f ms after it began) to the "
                                      "next word's start",
                                      Percentile(spacing, 0.1), Percentile(spacing, 100));
      Row(where, what, "median " + figures + ratios + " (target <= 0.3)");
    }
    Row(where, "first key of a game, during the intro",
        "game " + Summary(select(theGame, firstKey)));
    std::string faults;
    for (Kind p : players) {
      int checked = 0, bad = 0, unheard = 0;
      for (std::size_t i = 0; i < keys.size(); ++i)
        if (keys[i].player == p && keys[i].busyCores == busyCores) {
          if (!t[i].heard)
            ++unheard;
          else if (++checked && !t[i].whole)
            ++bad;
        }
      faults += Format("%s%s %d of %d%s", faults.empty() ? "" : "; ", Name(p), bad, checked,
                       unheard ? Format(" (%d unheard)", unheard).c_str() : "");
    }
    Row(where, "words stretched or gapped (each 10 ms with sound where it belongs)",
        faults + " (target 0)");
    std::string clicks;
    for (Kind p : players) {
      int inside = 0, stepped = 0;
      for (std::size_t i = 0; i < keys.size(); ++i)
        if (keys[i].player == p && keys[i].busyCores == busyCores && t[i].cutInside) {
          ++inside;
          stepped += t[i].click ? 1 : 0;
        }
      clicks += Format("%s%s %d of %d", clicks.empty() ? "" : "; ", Name(p), stepped, inside);
    }
    Row(where,
        Format("cuts inside a word that click (a jump over twice the word's own there); the "
               "game's ramp: %s",
               cell.ramp.c_str()),
        clicks + " (target 0)");
    std::vector<double> text;
    for (const Key& k : keys)
      if (k.player == theGame && k.busyCores == busyCores && k.textAt >= 0)
        text.push_back(static_cast<double>(k.textAt - k.at) / 1e6);
    Row(where, "the game: key to its count line on the terminal", "median " + Summary(text));
  }
  std::vector<double> all;
  for (std::size_t i = 0; i < keys.size(); ++i)
    if (keys[i].player == theGame && t[i].heard)
      all.push_back(t[i].ms);
  Row(cell.name, "the game's slowest key, in every cell, first keys included",
      Format("%.1f ms of %zu keys; %zu over 15 ms (target none)", Percentile(all, 100), all.size(),
             static_cast<std::size_t>(
                 std::count_if(all.begin(), all.end(), [](double ms) { return ms > 15; }))));
}

struct Options {
  std::string dump; // a folder for each server's recording and keys, to look at by hand
  int pairs = 30;   // per player and cell
  int games = 3;    // per cell: as many first keys
  double idleSeconds = 20;
  std::vector<std::string> servers = {"pulse", "pipewire", "alsa"};
};

// Every key's text while the server does not answer: in a game that was playing, and in one
// started on the frozen server. Then the server goes on, and a key is listened for.
void Frozen(Cell& cell, const MonitorRecording& rec, const std::vector<Word>& words, Player& p)
{
  const std::string where = cell.name + ", frozen (SIGSTOP)";
  FreezeServer(*cell.server);
  std::vector<double> running, fresh;
  int untold = 0;
  const int gaps[] = {0, 30, 60, 100, 300, 10, 10, 500, 50, 200};
  for (int i = 0; i < 20; ++i) {
    Sleep(std::chrono::milliseconds(gaps[i % 10]));
    Key k = Press(p, afterPause);
    if (k.textAt < 0)
      ++untold;
    else
      running.push_back(static_cast<double>(k.textAt - k.at) / 1e6);
  }
  RunningGame second;
  std::int64_t t0 = NowNs();
  second = StartGame(GameEnv(cell));
  double startMs = -1;
  if (WaitForOutput(second, "Tries: 0", 0, 10s))
    startMs = static_cast<double>(NowNs() - t0) / 1e6;
  Player q = MakePlayer(theGame, words);
  q.game = &second;
  for (int gap : gaps) {
    Sleep(std::chrono::milliseconds(gap));
    Key k = Press(q, afterPause);
    if (k.textAt < 0)
      ++untold;
    else
      fresh.push_back(static_cast<double>(k.textAt - k.at) / 1e6);
  }
  std::vector<double> every = running;
  every.insert(every.end(), fresh.begin(), fresh.end());
  Row(where, "key to its count line, in a game that was playing",
      "median " + Summary(running) + " (target every key <= 50 ms)");
  Row(where, "a game started on the frozen server: exec to its first count line; its keys",
      Format("%.1f ms; keys median ", startMs) + Summary(fresh));
  Row(where, "keys over 50 ms, or with no text within 2 s",
      Format("%zu over 50 ms, %d without text, of %d",
             static_cast<std::size_t>(
                 std::count_if(every.begin(), every.end(), [](double ms) { return ms > 50; })),
             untold, 30));
  ThawServer(*cell.server);
  // Whether the game that was playing is heard again once the server answers.
  Sleep(2000ms);
  WaitForQuiet(rec, 500ms);
  Key k = Press(p, afterPause);
  std::int64_t heard = WaitForSound(rec, k.at, 3000ms);
  Row(cell.name + ", resumed", "a key of the game that played on through the freeze",
      heard < 0 ? "not heard within 3 s"
                : Format("heard, %.0f ms after the key", static_cast<double>(heard - k.at) / 1e6));
  QuitGame(second, where + " (started frozen)");
}

void Dump(const std::string& base, const Take& take, const std::vector<Key>& keys,
          const std::vector<Timed>& timed)
{
  const Bytes bytes = SampleBytes(take.x);
  std::ofstream(base + ".raw", std::ios::binary)
      .write(reinterpret_cast<const char*>(bytes.data()),
             static_cast<std::streamsize>(bytes.size()));
  std::ofstream list(base + "-keys.txt");
  list << "rate " << take.rate << "\n";
  std::ofstream reads(base + "-reads.txt");
  for (std::size_t k = 0; k < take.readAt.size(); ++k)
    reads << take.readAt[k] << " " << take.readEnd[k] << "\n";
  for (std::size_t i = 0; i < keys.size(); ++i)
    list << Name(keys[i].player) << " kind " << keys[i].kind << " word " << keys[i].word << " busy "
         << keys[i].busyCores << " key@" << static_cast<long>(timed[i].keySample) << " start@"
         << static_cast<long>(timed[i].startSample) << " match " << timed[i].match << " ms "
         << timed[i].ms << " whole " << timed[i].whole << " badAt " << timed[i].badAt << " cut "
         << (keys[i].cutAt >= 0) << "\n";
}

void RunServer(const std::string& which, const Options& o, std::mt19937& random)
{
  std::string why;
  bool alsa = which == "alsa";
  bool pipewire = which == "pipewire";
  const int rate = pipewire ? 48000 : 44100;
  // A desktop's sink: stereo at a desktop's rate, rewinding, at PipeWire's own quantum; a sound
  // is timed as a player would hear it there.
  Cell cell;
  const ServerKind kind = pipewire ? ServerKind::PipeWire : ServerKind::PulseAudio;
  cell.name = ServerName(kind);
  // The drivers' own (driver_pipewire.cpp, driver_alsa.cpp, driver_pulse.cpp).
  cell.ramp = alsa || pipewire ? "3 ms raised cosine" : "none, cut dead";
  cell.server =
      StartServer(kind, why, {.rate = rate, .channels = 2, .rewinds = true, .fixedQuantum = false});
  if (!cell.server) {
    Fail(cell.name + " did not start: " + why);
    return;
  }
  SoundServer& server = *cell.server;
  Env peerEnv;
  AlsaFolder alsaFolder;
  if (alsa) {
    // The game without a server, at an ALSA device paced like a card: ALSA's pulse plug-in
    // into this PulseAudio, in an ALSA configuration of its own; aplay plays the same device.
    WriteAlsaConfig(alsaFolder, PulsePcm(alsaDevice, server.socket));
    cell.name = "ALSA (pulse plug-in at PulseAudio)";
    cell.gameEnv = AlsaEnv(alsaFolder, alsaDevice);
    peerEnv.push_back({"ALSA_CONFIG_PATH", alsaFolder.config});
  }
  std::vector<Word> words = LoadWords(server.dir + "/words", rate);
  std::unique_ptr<MonitorRecording> recording = StartRecorder(server, rate);
  if (words.size() < 20 || !recording) {
    Fail(cell.name + ": no words or no recorder");
    return;
  }
  const MonitorRecording& rec = *recording;
  std::vector<Kind> players = {theGame, alsa ? aplayPeer : paplayPeer};
  if (pipewire)
    players.push_back(pwplayPeer);
  // A null sink idle for a while has rendered seconds of silence ahead, and the recorder's own
  // first seconds are not in real time either: sound goes through game and peer, and the sink
  // is left to catch up, before anything is timed.
  std::vector<Key> keys;
  {
    RunningGame warm;
    Player p = MakePlayer(theGame, words);
    if (StartAndFirstKey(warm, p, keys, cell, false)) {
      for (int i = 0; i < 3; ++i) {
        Press(p, afterPause);
        Sleep(150ms);
      }
      QuitGame(warm, cell.name + " (warm-up)");
    }
    Player peer = MakePlayer(players[1], words, &server, peerEnv);
    Press(peer, afterPause);
    Sleep(600ms);
    ReapPeer(peer);
    keys.clear();
    Sleep(2500ms);
  }
  RunningGame game;
  for (bool busyCores : {false, true}) {
    std::fprintf(stderr, "%s, %s...\n", cell.name.c_str(), busyCores ? "busy cores" : "idle cores");
    if (busyCores)
      StartBusy(busy, 900);
    std::vector<Player> peers;
    for (Kind k : players)
      if (k != theGame) {
        peers.push_back(MakePlayer(k, words, &server, peerEnv));
      }
    Player gp = MakePlayer(theGame, words);
    for (int g = 0; g < o.games; ++g) {
      if (!StartAndFirstKey(game, gp, keys, cell, busyCores))
        break;
      int rounds = o.pairs / o.games + (g < o.pairs % o.games ? 1 : 0);
      for (int r = 0; r < rounds; ++r) {
        std::vector<Player*> order = {&gp};
        for (Player& p : peers)
          order.push_back(&p);
        std::shuffle(order.begin(), order.end(), random);
        for (Player* p : order)
          PlayPair(*p, rec, keys, random, busyCores);
      }
      QuitGame(game, cell.name);
    }
    for (Player& p : peers)
      ReapPeer(p);
    StopBusy(busy);
  }
  // A game that has played a word and waits for the next key.
  {
    Player gp = MakePlayer(theGame, words);
    std::vector<Key> ignored;
    if (StartAndFirstKey(game, gp, ignored, cell, false)) {
      Sleep(1000ms);
      gp.recording = &rec;
      PlayingRow(cell.name, gp);
      Sleep(1000ms);
      IdleRow(cell.name, game.pid, o.idleSeconds);
      Frozen(cell, rec, words, gp);
      QuitGame(game, cell.name + ", frozen and resumed");
    }
  }
  Take take = TakeOf(*recording);
  std::fprintf(stderr, "%s: finding %zu words in the recording...\n", cell.name.c_str(),
               keys.size());
  std::vector<Timed> timed = Analyse(take, keys, words);
  if (!o.dump.empty())
    Dump(o.dump + "/" + which, take, keys, timed);
  Report(cell, keys, timed, players);
}

// Without a server the game plays through ALSA, and lets the device go while it waits.
void IdleWithoutServer(double seconds)
{
  RunningGame game = StartGame();
  if (!WaitForOutput(game, "Tries: 0", 0, 10s)) {
    Fail("the game did not start on ALSA's null device");
    return;
  }
  SendKeys(game, "i");
  Sleep(1500ms);
  IdleRow("ALSA, null device", game.pid, seconds);
  QuitGame(game, "ALSA, null device");
}

} // namespace

int main(int argc, char** argv)
{
  Options o;
  for (int i = 1; i < argc; ++i) {
    std::string a = argv[i];
    if (a == "--dump" && i + 1 < argc) {
      o.dump = argv[++i];
    } else if (a == "--quick") {
      o.pairs = 4;
      o.games = 1;
      o.idleSeconds = 4;
    } else if (a == "--pairs" && i + 1 < argc) {
      o.pairs = std::max(1, std::atoi(argv[++i]));
    } else if (a == "--games" && i + 1 < argc) {
      o.games = std::max(1, std::atoi(argv[++i]));
    } else if (a == "--idle-seconds" && i + 1 < argc) {
      o.idleSeconds = std::max(1.0, std::atof(argv[++i]));
    } else if (a == "--servers" && i + 1 < argc) {
      o.servers.clear();
      std::stringstream list(argv[++i]);
      for (std::string s; std::getline(list, s, ',');)
        if (s == "pulse" || s == "pipewire" || s == "alsa")
          o.servers.push_back(s);
    } else {
      std::fprintf(stderr,
                   "usage: %s [--quick] [--pairs N] [--games N] [--idle-seconds S] "
                   "[--servers pulse,pipewire,alsa]\n",
                   argv[0]);
      return 2;
    }
  }
  o.games = std::min(o.games, o.pairs);
  std::signal(SIGPIPE, SIG_IGN);
  for (int sig : {SIGINT, SIGTERM, SIGHUP})
    std::signal(sig, [](int s) { stopSignal = s; });
  std::mt19937 random(5);
  for (const std::string& s : o.servers)
    RunServer(s, o, random);
  IdleWithoutServer(o.idleSeconds);
  StopBusy(busy);
  return failed ? 1 : 0;
}
