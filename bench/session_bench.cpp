// The real programs measured from outside, as a player meets them: the game in a
// pseudo-terminal of its own, keys written to it, its sound caught where it leaves the machine.
//
//   session_bench [--pulse] [--busy] [--keys N] [--games N] [--frames 64,256,256-open]
//
// Without --pulse everything runs on SDL's dummy driver: idle cost, start-up, the loss ending.
// With --pulse the benchmark starts a PulseAudio server of its own (a null sink, a private
// runtime folder in a fresh temporary folder, no configuration of the machine read for its
// modules), records the sink's monitor with parec, and times each key from its write to the
// first sound there, beside a new paplay per sound as the peer. --busy keeps every core busy
// meanwhile. The server, the recorder and every busy loop are ended before it returns.
#include "audio/bank.h"
#include "audio/file.h"
#include "bench/stats.h"

#include <atomic>
#include <csignal>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <mutex>
#include <poll.h>
#include <pty.h>
#include <random>
#include <sstream>
#include <string>
#include <sys/ioctl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace fs = std::filesystem;
using namespace std::chrono_literals;

namespace {

const std::string gameDir = GBE_GAME_DIR;
const std::string benchDir = GBE_BENCH_DIR;
constexpr int monitorRate = 48000;
// A sample louder than this is sound; the recordings' own first and last such samples are
// found with the same threshold, so leading silence in a word is not counted as delay.
constexpr int loud = 300;

using Env = std::vector<std::pair<std::string, std::string>>;

// ---- what a WAV file holds, for its leading silence and length

struct Sound {
  std::string path;
  double leadMs = 0; // before the first loud sample
  double spanMs = 0; // first to last loud sample
  double lengthMs = 0;
};

Sound Measure(const std::string& path, const std::vector<std::uint8_t>& wav)
{
  Sound s{path};
  // A canonical 16-bit mono WAV: find the data chunk and read it as it is.
  std::size_t at = 12;
  std::uint32_t rate = 22050;
  while (at + 8 <= wav.size()) {
    std::uint32_t size;
    std::memcpy(&size, &wav[at + 4], 4);
    if (std::memcmp(&wav[at], "fmt ", 4) == 0 && at + 16 <= wav.size())
      std::memcpy(&rate, &wav[at + 12], 4);
    if (std::memcmp(&wav[at], "data", 4) == 0) {
      std::size_t n = std::min<std::size_t>(size, wav.size() - at - 8) / 2;
      long first = -1, last = -1;
      for (std::size_t i = 0; i < n; ++i) {
        std::int16_t v;
        std::memcpy(&v, &wav[at + 8 + 2 * i], 2);
        if (std::abs(v) > loud) {
          if (first < 0)
            first = static_cast<long>(i);
          last = static_cast<long>(i);
        }
      }
      s.leadMs = static_cast<double>(first) * 1000.0 / rate;
      s.spanMs = static_cast<double>(last - first) * 1000.0 / rate;
      s.lengthMs = static_cast<double>(n) * 1000.0 / rate;
      break;
    }
    at += 8 + size + (size & 1);
  }
  return s;
}

Sound MeasureFile(const std::string& path)
{
  std::vector<std::uint8_t> bytes;
  ReadWholeFile(path.c_str(), 16u << 20, bytes);
  return Measure(path, bytes);
}

// ---- processes

pid_t Spawn(const std::vector<std::string>& argv, const Env& env, const std::string& dir, int in,
            int out, int err, bool terminal = false)
{
  pid_t pid = fork();
  if (pid == 0) {
    setsid();
    if (terminal)
      ioctl(in, TIOCSCTTY, 0);
    dup2(in, 0);
    dup2(out, 1);
    dup2(err, 2);
    for (int fd = 3; fd < 1024; ++fd)
      close(fd);
    if (!dir.empty() && chdir(dir.c_str()) != 0)
      _exit(126);
    for (const auto& [name, value] : env)
      setenv(name.c_str(), value.c_str(), 1);
    std::vector<char*> args;
    for (const auto& a : argv)
      args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    execvp(args[0], args.data());
    _exit(127);
  }
  return pid;
}

int devNull = -1;

struct Game {
  pid_t pid = -1;
  int master = -1;
  std::string output;
  std::int64_t startedAt = 0;
};

Game StartInTerminal(const std::vector<std::string>& argv, const Env& env)
{
  Game g;
  int slave = -1;
  if (openpty(&g.master, &slave, nullptr, nullptr, nullptr) != 0) {
    std::perror("openpty");
    std::exit(1);
  }
  g.startedAt = NowNs();
  g.pid = Spawn(argv, env, gameDir, slave, slave, devNull, true);
  close(slave);
  return g;
}

void Pump(Game& g, int waitMs)
{
  pollfd p{g.master, POLLIN, 0};
  while (poll(&p, 1, waitMs) > 0) {
    char buf[4096];
    ssize_t n = read(g.master, buf, sizeof buf);
    if (n <= 0)
      return;
    g.output.append(buf, static_cast<std::size_t>(n));
    waitMs = 0;
  }
}

// The moment `text` appeared in the output after byte `from`, or -1 on timeout.
std::int64_t WaitFor(Game& g, const std::string& text, std::size_t from = 0,
                     std::chrono::milliseconds timeout = 10s)
{
  auto deadline = NowNs() + std::chrono::nanoseconds(timeout).count();
  while (g.output.find(text, from) == std::string::npos) {
    if (NowNs() > deadline)
      return -1;
    Pump(g, 1);
  }
  return NowNs();
}

void Key(Game& g, char c)
{
  if (write(g.master, &c, 1) != 1)
    std::perror("write");
}

// Waits for the end and returns the CPU time the process used in all, in ns; -1 on timeout.
std::int64_t Reap(Game& g, std::int64_t* endedAt = nullptr, std::chrono::milliseconds timeout = 10s)
{
  auto deadline = NowNs() + std::chrono::nanoseconds(timeout).count();
  int status = 0;
  rusage u{};
  for (;;) {
    pid_t done = wait4(g.pid, &status, WNOHANG, &u);
    if (done == g.pid)
      break;
    if (NowNs() > deadline) {
      kill(g.pid, SIGKILL);
      waitpid(g.pid, &status, 0);
      close(g.master);
      return -1;
    }
    Pump(g, 0);
    std::this_thread::sleep_for(200us);
  }
  if (endedAt)
    *endedAt = NowNs();
  Pump(g, 0);
  close(g.master);
  return (std::int64_t{u.ru_utime.tv_sec} + u.ru_stime.tv_sec) * 1000000000 +
         (std::int64_t{u.ru_utime.tv_usec} + u.ru_stime.tv_usec) * 1000;
}

// CPU time (ns) and context switches of every thread of a live process.
std::pair<std::int64_t, long> Usage(pid_t pid)
{
  std::int64_t cpu = 0;
  long switches = 0;
  std::error_code ec;
  for (auto& task : fs::directory_iterator("/proc/" + std::to_string(pid) + "/task", ec)) {
    std::ifstream sched(task.path() / "schedstat");
    std::int64_t ns = 0;
    sched >> ns;
    cpu += ns;
    std::ifstream status(task.path() / "status");
    std::string line;
    while (std::getline(status, line))
      if (line.find("ctxt_switches:") != std::string::npos)
        switches += std::atol(line.c_str() + line.find(':') + 1);
  }
  return {cpu, switches};
}

// ---- the private sound server and its monitor

std::string runtimeDir;
pid_t server = -1, recorder = -1;
Env clientEnv;

std::mutex heardLock;
std::vector<std::int64_t> onsets; // the first loud sample after at least 30 ms of quiet
std::atomic<std::int64_t> lastLoudAt{0};

void Record(int fd)
{
  std::int64_t quietSince = 0;
  bool quiet = true;
  std::vector<std::int16_t> buf(4096);
  for (;;) {
    ssize_t n = read(fd, buf.data(), buf.size() * 2);
    if (n <= 0)
      return;
    std::int64_t now = NowNs();
    auto count = static_cast<std::size_t>(n) / 2;
    for (std::size_t i = 0; i < count; ++i) {
      // Samples arrive in a block; each is dated back from the block's arrival by its place.
      std::int64_t at = now - static_cast<std::int64_t>(count - 1 - i) * 1000000000 / monitorRate;
      if (std::abs(buf[i]) > loud) {
        if (quiet && at - quietSince > 30000000) {
          std::lock_guard lock(heardLock);
          onsets.push_back(at);
        }
        quiet = false;
        lastLoudAt = at;
      } else if (!quiet) {
        quiet = true;
        quietSince = at;
      }
    }
  }
}

// The first onset after `after`, waiting up to `timeout`; -1 if none.
std::int64_t OnsetAfter(std::int64_t after, std::chrono::milliseconds timeout = 1000ms)
{
  auto deadline = NowNs() + std::chrono::nanoseconds(timeout).count();
  for (;;) {
    {
      std::lock_guard lock(heardLock);
      for (auto t : onsets)
        if (t >= after)
          return t;
    }
    if (NowNs() > deadline)
      return -1;
    std::this_thread::sleep_for(100us);
  }
}

// Blocks until the monitor has been quiet for `quietMs`.
void WaitForQuiet(int quietMs, std::chrono::milliseconds timeout = 5s)
{
  auto deadline = NowNs() + std::chrono::nanoseconds(timeout).count();
  while (NowNs() - lastLoudAt < quietMs * 1000000LL && NowNs() < deadline)
    std::this_thread::sleep_for(1ms);
}

void StopServer()
{
  for (pid_t* p : {&recorder, &server})
    if (*p > 0) {
      kill(*p, SIGTERM);
      waitpid(*p, nullptr, 0);
      *p = -1;
    }
  if (!runtimeDir.empty()) {
    std::error_code ec;
    fs::remove_all(runtimeDir, ec);
    runtimeDir.clear();
  }
}

void StartServer()
{
  char dir[] = "/tmp/gbe-pulse-XXXXXX";
  if (!mkdtemp(dir)) {
    std::perror("mkdtemp");
    std::exit(1);
  }
  runtimeDir = dir;
  std::atexit(StopServer);
  fs::create_directories(runtimeDir + "/runtime");
  fs::create_directories(runtimeDir + "/home");
  std::ofstream(runtimeDir + "/client.conf") << "autospawn = no\n";
  // Everything the server and its clients would look for in a home or a runtime folder is
  // looked for here instead.
  Env serverEnv = {{"XDG_RUNTIME_DIR", runtimeDir + "/runtime"},
                   {"PULSE_RUNTIME_PATH", runtimeDir + "/runtime"},
                   {"PULSE_STATE_PATH", runtimeDir + "/state"},
                   {"XDG_CONFIG_HOME", runtimeDir + "/home"},
                   {"HOME", runtimeDir + "/home"},
                   {"PULSE_CLIENTCONFIG", runtimeDir + "/client.conf"}};
  const std::string socket = runtimeDir + "/native";
  clientEnv = serverEnv;
  clientEnv.push_back({"PULSE_SERVER", "unix:" + socket});
  int log = open((runtimeDir + "/server.log").c_str(), O_WRONLY | O_CREAT, 0600);
  server = Spawn({"pulseaudio", "-n", "--daemonize=no", "--exit-idle-time=-1", "--use-pid-file=no",
                  "--system=no", "--disallow-module-loading", "--log-target=stderr",
                  "--load=module-null-sink sink_name=bench rate=" + std::to_string(monitorRate),
                  "--load=module-native-protocol-unix auth-anonymous=1 socket=" + socket},
                 serverEnv, runtimeDir, devNull, log, log);
  close(log);
  for (int i = 0; i < 500 && !fs::exists(socket); ++i)
    std::this_thread::sleep_for(10ms);
  if (!fs::exists(socket)) {
    std::fprintf(stderr, "session_bench: the sound server did not start (see its log)\n");
    std::ifstream logFile(runtimeDir + "/server.log");
    std::fprintf(stderr, "%s", std::string(std::istreambuf_iterator<char>(logFile), {}).c_str());
    std::exit(1);
  }
  int pipeFds[2];
  if (pipe(pipeFds) != 0)
    std::exit(1);
  recorder = Spawn({"parec", "--device=bench.monitor", "--raw", "--format=s16le",
                    "--rate=" + std::to_string(monitorRate), "--channels=1", "--latency-msec=1"},
                   clientEnv, runtimeDir, devNull, pipeFds[1], devNull);
  close(pipeFds[1]);
  std::thread(Record, pipeFds[0]).detach();
}

// ---- the words, as files paplay can play

std::vector<Sound> words;

void UnpackWords(const std::string& into)
{
  std::vector<std::uint8_t> bytes;
  ReadWholeFile((gameDir + "/Numbers.fsb").c_str(), bankMaxBytes, bytes);
  auto entries = ParseBank(bytes);
  if (!entries) {
    std::fprintf(stderr, "session_bench: no bank\n");
    std::exit(1);
  }
  fs::create_directories(into);
  for (std::size_t i = 0; i < entries->size(); ++i) {
    std::string path = into + "/" + std::to_string(i + 1) + ".wav";
    std::ofstream(path, std::ios::binary)
        .write(reinterpret_cast<const char*>((*entries)[i].data()),
               static_cast<std::streamsize>((*entries)[i].size()));
    words.push_back(
        Measure(path, std::vector<std::uint8_t>((*entries)[i].begin(), (*entries)[i].end())));
  }
}

void PaplayOnce(const Sound& s)
{
  pid_t p = Spawn({"paplay", s.path}, clientEnv, "", devNull, devNull, devNull);
  waitpid(p, nullptr, 0);
}

void WarmUp()
{
  // A fresh server and its monitor take a while before sound flows at all.
  for (int i = 0; i < 40; ++i) {
    std::int64_t t = NowNs();
    PaplayOnce(words[0]);
    if (OnsetAfter(t, 100ms) >= 0)
      break;
  }
  for (std::size_t i = 0; i < 3; ++i)
    PaplayOnce(words[i]);
  WaitForQuiet(100);
}

// ---- busy cores

std::vector<pid_t> busy;

void StopBusy()
{
  for (pid_t p : busy) {
    kill(p, SIGKILL);
    waitpid(p, nullptr, 0);
  }
  busy.clear();
}

void StartBusy(unsigned seconds)
{
  std::atexit(StopBusy);
  for (unsigned i = 0; i < std::thread::hardware_concurrency(); ++i) {
    pid_t p = fork();
    if (p == 0) {
      alarm(seconds); // ends by itself should this benchmark be killed
      volatile unsigned long spins = 0;
      for (;;)
        spins = spins + 1;
    }
    busy.push_back(p);
  }
}

// ---- the measurements

std::string Row(const std::string& what, const std::string& how, const std::string& figures)
{
  return "| " + what + " | " + how + " | " + figures + " |\n";
}

std::string Format(const char* fmt, ...) __attribute__((format(printf, 1, 2)));
std::string Format(const char* fmt, ...)
{
  char buf[512];
  va_list args;
  va_start(args, fmt);
  std::vsnprintf(buf, sizeof buf, fmt, args);
  va_end(args);
  return buf;
}

std::string Summary(const std::vector<double>& ms)
{
  return Format("median %.1f, p99 %.1f, max %.1f ms (n = %zu)", Percentile(ms, 50),
                Percentile(ms, 99), Percentile(ms, 100), ms.size());
}

// A variant is a period in frames, optionally with "-open": the device kept open when idle.
std::string GameProgram(const std::string& variant)
{
  return benchDir + "/guess-by-ear-" + variant;
}

std::string Describe(const std::string& variant)
{
  return std::to_string(std::atoi(variant.c_str())) + "-frame period" +
         (variant.find("-open") != std::string::npos ? ", device kept open when idle" : "");
}

Env GameEnv(bool pulse)
{
  Env env = pulse ? clientEnv : Env{};
  env.push_back({"SDL_AUDIODRIVER", pulse ? "pulseaudio" : "dummy"});
  return env;
}

struct Heard {
  std::vector<double> ms;
  std::vector<double> first;
  int missed = 0;
  int stretched = 0;
  std::vector<double> stretchMs; // how much longer than its recording a stretched word sounded
};

// One key: waits for the last word to have ended, presses, and dates the first sound.
double TimeOne(const std::function<std::int64_t()>& press, const Sound& word, Heard& heard,
               std::mt19937& random, int quietMs = 60)
{
  WaitForQuiet(quietMs);
  std::this_thread::sleep_for(std::chrono::microseconds(random() % 20000));
  std::int64_t at = press();
  std::int64_t onset = OnsetAfter(at);
  if (onset < 0) {
    ++heard.missed;
    return -1;
  }
  // The word should sound for as long as its recording; a device that ran dry stretches it.
  std::this_thread::sleep_for(std::chrono::microseconds(static_cast<long>(word.spanMs * 1000)));
  WaitForQuiet(60);
  double span = static_cast<double>(lastLoudAt - onset) / 1e6;
  if (span > word.spanMs + 3) {
    ++heard.stretched;
    heard.stretchMs.push_back(span - word.spanMs);
  }
  return static_cast<double>(onset - at) / 1e6 - word.leadMs;
}

std::string Figures(const Heard& heard)
{
  std::string figures = Summary(heard.ms);
  if (!heard.first.empty())
    figures += Format("; first key of a game: max %.1f ms (n = %zu)", Percentile(heard.first, 100),
                      heard.first.size());
  if (heard.missed || heard.stretched)
    figures += Format("; %d keys unheard, %d words stretched by a median %.1f ms (underrun)",
                      heard.missed, heard.stretched, Percentile(heard.stretchMs, 50));
  else
    figures += "; no word stretched";
  return figures;
}

// Keys alternate between two kinds: one soon after the last word has fallen silent, while the
// game may still hold its device open, and one after a pause, once it has closed it.
constexpr int soonMs = 60;
constexpr int pauseMs = 400;

long IntroMs()
{
  static long ms = static_cast<long>(MeasureFile(gameDir + "/Intro.wav").lengthMs);
  return ms;
}

std::string ServerLatency(const std::string& frames, int games, int keys, std::mt19937& random)
{
  Heard soon, paused;
  for (int g = 0; g < games; ++g) {
    Game game = StartInTerminal({GameProgram(frames)}, GameEnv(true));
    if (WaitFor(game, "Tries: 0") < 0)
      return Row("at the server", "the game did not start", "-");
    // The intro plays first; a key is timed only once it has ended.
    std::this_thread::sleep_for(std::chrono::milliseconds(IntroMs() + 300));
    int number = 1;
    for (int k = 0; k < keys; ++k) {
      char c = (k / 19) % 2 == 0 ? 'i' : 'k';
      number += c == 'i' ? 1 : -1;
      std::size_t from = game.output.size();
      Heard& heard = k % 2 == 0 ? paused : soon;
      double ms = TimeOne(
          [&] {
            std::int64_t t = NowNs();
            Key(game, c);
            return t;
          },
          words[static_cast<std::size_t>(number - 1)], heard, random,
          k % 2 == 0 ? pauseMs : soonMs);
      WaitFor(game, "Tries: ", from, 1000ms);
      if (ms < 0)
        continue;
      (k == 0 ? heard.first : heard.ms).push_back(ms);
    }
    Key(game, 'q');
    Reap(game);
  }
  std::string how = "game, " + Describe(frames) + ", key write to first sound at the monitor";
  return Row("at the server", how + Format(", key %d ms after silence", soonMs), Figures(soon)) +
         Row("at the server", how + Format(", key %d ms after silence", pauseMs), Figures(paused));
}

std::string PaplayLatency(int count, std::mt19937& random)
{
  Heard heard;
  for (int k = 0; k < count; ++k) {
    const Sound& word = words[static_cast<std::size_t>(k % 20)];
    pid_t p = -1;
    double ms = TimeOne(
        [&] {
          std::int64_t t = NowNs();
          p = Spawn({"paplay", word.path}, clientEnv, "", devNull, devNull, devNull);
          return t;
        },
        word, heard, random);
    waitpid(p, nullptr, 0);
    if (ms >= 0)
      heard.ms.push_back(ms);
  }
  std::string figures = Summary(heard.ms);
  if (heard.missed || heard.stretched)
    figures += Format("; %d unheard, %d stretched by a median %.1f ms", heard.missed,
                      heard.stretched, Percentile(heard.stretchMs, 50));
  return Row("at the server", "paplay, a new process per sound, from its start", figures);
}

std::string ReopenLatency(int frames, int count, std::mt19937& random)
{
  // A sound layer that closed its device while nothing plays would open it again on each key.
  Heard heard;
  Sound cue = MeasureFile(gameDir + "/TooLow.wav");
  Game probe = StartInTerminal({benchDir + "/probe-" + std::to_string(frames), "reopen-keys"},
                               GameEnv(true));
  if (WaitFor(probe, "ready") < 0)
    return Row("at the server", "the reopening probe did not start", "-");
  for (int k = 0; k < count; ++k) {
    std::size_t from = probe.output.size();
    double ms = TimeOne(
        [&] {
          std::int64_t t = NowNs();
          if (write(probe.master, "k\n", 2) != 2)
            std::perror("write");
          return t;
        },
        cue, heard, random);
    WaitFor(probe, "done", from, 3000ms);
    if (ms >= 0)
      heard.ms.push_back(ms);
  }
  if (write(probe.master, "q\n", 2) != 2)
    std::perror("write");
  Reap(probe);
  std::string figures = Summary(heard.ms);
  if (heard.missed || heard.stretched)
    figures += Format("; %d unheard, %d stretched by a median %.1f ms", heard.missed,
                      heard.stretched, Percentile(heard.stretchMs, 50));
  return Row("at the server", Format("device opened afresh for each key, %d-frame period", frames),
             figures);
}

// Runs a probe to its end against the chosen driver and returns its table rows.
std::string ProbeRows(const std::vector<std::string>& argv, bool pulse)
{
  Game probe = StartInTerminal(argv, GameEnv(pulse));
  Reap(probe, nullptr, 120s);
  std::string rows;
  std::istringstream lines(probe.output);
  for (std::string line; std::getline(lines, line);)
    if (line.rfind("| ", 0) == 0) {
      if (!line.empty() && line.back() == '\r')
        line.pop_back();
      rows += line + "\n";
    }
  return rows;
}

std::string Idle(bool pulse, const std::vector<std::string>& frameList)
{
  // The game and bare programs side by side, all waiting at once over the same seconds.
  struct Subject {
    std::string name;
    Game g;
  };
  std::vector<Subject> subjects;
  std::string f;
  for (const std::string& frames : frameList) {
    f = std::to_string(std::atoi(frames.c_str()));
    subjects.push_back(
        {"game, " + Describe(frames), StartInTerminal({GameProgram(frames)}, GameEnv(pulse))});
    // One bare program per period is enough.
    if (frames.find("-open") == std::string::npos)
      subjects.push_back(
          {"bare SDL_mixer, " + f + " frames",
           StartInTerminal({benchDir + "/probe-" + f, "bare", "mixer"}, GameEnv(pulse))});
  }
  subjects.push_back(
      {"bare SDL, device opened and paused, " + f + " frames",
       StartInTerminal({benchDir + "/probe-" + f, "bare", "paused"}, GameEnv(pulse))});
  subjects.push_back(
      {"bare SDL, audio started but no device open",
       StartInTerminal({benchDir + "/probe-" + f, "bare", "closed"}, GameEnv(pulse))});
  // One that does not come up (a device refused) is reported and left out; the rest go on.
  std::vector<bool> started;
  for (auto& s : subjects)
    started.push_back(WaitFor(s.g, s.name[0] == 'g' ? "Tries: 0" : "ready") >= 0);
  std::this_thread::sleep_for(std::chrono::milliseconds(IntroMs() + 500));
  std::vector<std::pair<std::int64_t, long>> before;
  for (auto& s : subjects)
    before.push_back(Usage(s.g.pid));
  auto t0 = NowNs();
  std::this_thread::sleep_for(5s);
  std::string rows;
  auto seconds = static_cast<double>(NowNs() - t0) / 1e9;
  std::vector<double> percent, wakes;
  std::map<std::string, double> bareCpu;
  for (std::size_t i = 0; i < subjects.size(); ++i) {
    auto after = Usage(subjects[i].g.pid);
    percent.push_back(100.0 * static_cast<double>(after.first - before[i].first) / 1e9 / seconds);
    wakes.push_back(static_cast<double>(after.second - before[i].second) / seconds);
    if (started[i] && subjects[i].name.rfind("bare SDL_mixer, ", 0) == 0)
      bareCpu[std::to_string(std::atoi(subjects[i].name.c_str() + 16))] = percent.back();
  }
  for (std::size_t i = 0; i < subjects.size(); ++i) {
    if (!started[i]) {
      rows +=
          Row(pulse ? "idle, PulseAudio" : "idle, dummy driver", subjects[i].name, "did not start");
      continue;
    }
    std::string figures = Format("%.2f%% of a core, %.0f wake-ups/s", percent[i], wakes[i]);
    if (subjects[i].name.rfind("game, ", 0) == 0) {
      std::string frames = std::to_string(std::atoi(subjects[i].name.c_str() + 6));
      if (bareCpu.count(frames))
        figures += Format(" (game / bare SDL_mixer at %s frames = %.2f)", frames.c_str(),
                          percent[i] / bareCpu[frames]);
    }
    rows += Row(pulse ? "idle, PulseAudio" : "idle, dummy driver", subjects[i].name, figures);
  }
  for (auto& s : subjects) {
    // The bare programs read their terminal in lines; the game takes the q at once.
    if (write(s.g.master, "q\n", 2) != 2)
      std::perror("write");
    Reap(s.g);
  }
  return rows;
}

std::string StartUp(bool pulse, int runs)
{
  std::vector<double> toText, toSound;
  Sound intro = MeasureFile(gameDir + "/Intro.wav");
  for (int r = 0; r < runs; ++r) {
    if (pulse)
      WaitForQuiet(60);
    Game g = StartInTerminal({gameDir + "/guess-by-ear"}, GameEnv(pulse));
    std::int64_t shown = WaitFor(g, "You have 5 tries");
    if (shown > 0)
      toText.push_back(static_cast<double>(shown - g.startedAt) / 1e6);
    if (pulse) {
      std::int64_t onset = OnsetAfter(g.startedAt, 2000ms);
      if (onset > 0)
        toSound.push_back(static_cast<double>(onset - g.startedAt) / 1e6 - intro.leadMs);
    }
    Key(g, 'q');
    Reap(g);
  }
  std::string where = pulse ? "start-up, PulseAudio" : "start-up, dummy driver";
  std::string rows =
      Row(where, "exec to the instructions on the terminal", Summary(toText) + " (target < 50)");
  if (pulse)
    rows += Row(where, "exec to the intro's first sound at the monitor", Summary(toSound));
  return rows;
}

std::string LossEnding(bool pulse, int runs)
{
  Sound cue = MeasureFile(gameDir + "/YouLost.wav");
  std::vector<double> late, cpu, tail, afterSound;
  for (int r = 0; r < runs; ++r) {
    Game g = StartInTerminal({gameDir + "/guess-by-ear"}, GameEnv(pulse));
    WaitFor(g, "Tries: 0");
    // Twenty is never the number to guess, so five guesses there lose the game.
    for (int i = 0; i < 19; ++i) {
      std::size_t from = g.output.size();
      Key(g, 'i');
      WaitFor(g, "Tries: ", from);
    }
    for (int i = 0; i < 4; ++i) {
      std::size_t from = g.output.size();
      Key(g, ' ');
      WaitFor(g, "Tries: ", from);
    }
    std::this_thread::sleep_for(1000ms); // the last "Too High" has ended
    if (pulse)
      WaitForQuiet(60);
    std::int64_t keyAt = NowNs();
    Key(g, ' ');
    std::int64_t sorryAt = WaitFor(g, "Sorry! You lost.");
    auto usage = Usage(g.pid);
    std::int64_t endedAt = 0;
    std::int64_t total = Reap(g, &endedAt);
    if (sorryAt < 0 || total < 0)
      continue;
    double waitMs = static_cast<double>(endedAt - sorryAt) / 1e6;
    cpu.push_back(100.0 * static_cast<double>(total - usage.first) / 1e6 / waitMs);
    late.push_back(waitMs - cue.lengthMs);
    if (pulse) {
      std::this_thread::sleep_for(300ms);
      std::int64_t onset = OnsetAfter(keyAt, 100ms);
      // How much of the cue reached the monitor, against its recording.
      if (onset > 0) {
        tail.push_back(static_cast<double>(lastLoudAt - onset) / 1e6 - cue.spanMs);
        afterSound.push_back(static_cast<double>(endedAt - lastLoudAt) / 1e6 -
                             (cue.lengthMs - cue.leadMs - cue.spanMs));
      }
    }
  }
  std::string where = pulse ? "last cue, PulseAudio" : "last cue, dummy driver";
  std::string rows = Row(
      where, "CPU of the game from the loss message to its exit",
      Format("median %.2f%% of a core (n = %zu; target < 1%%)", Percentile(cpu, 50), cpu.size()));
  rows += Row(where, "exit after the loss message, less the cue's length",
              Summary(late) + " (target <= 10, counted from the cue's last sample)");
  if (pulse)
    rows += Row(where, "cue heard at the monitor, less its recording's length",
                Summary(tail) + " (negative: the end was cut off)");
  if (pulse)
    rows += Row(where, "exit after the cue's last sound at the monitor (its silent end counted)",
                Summary(afterSound));
  return rows;
}

// Adds a note to the first column of every row.
std::string Marked(const std::string& rows, const std::string& note)
{
  std::string out;
  std::istringstream lines(rows);
  for (std::string line; std::getline(lines, line);) {
    std::size_t end = line.find(" |", 2);
    if (end != std::string::npos)
      line.insert(end, note);
    out += line + "\n";
  }
  return out;
}

} // namespace

int main(int argc, char** argv)
{
  bool pulse = false, loaded = false;
  int keys = 40, games = 2;
  std::vector<std::string> frameList = {"64", "128", "256", "256-open"};
  for (int i = 1; i < argc; ++i) {
    std::string a = argv[i];
    if (a == "--pulse")
      pulse = true;
    else if (a == "--busy")
      loaded = true;
    else if (a == "--keys" && i + 1 < argc)
      keys = std::atoi(argv[++i]);
    else if (a == "--games" && i + 1 < argc)
      games = std::atoi(argv[++i]);
    else if (a == "--frames" && i + 1 < argc) {
      frameList.clear();
      std::stringstream list(argv[++i]);
      for (std::string f; std::getline(list, f, ',');)
        frameList.push_back(f);
    } else {
      std::fprintf(
          stderr,
          "usage: %s [--pulse] [--busy] [--keys N] [--games N] [--frames 64,256,256-open]\n",
          argv[0]);
      return 2;
    }
  }
  std::signal(SIGPIPE, SIG_IGN);
  // Stopped from outside (Ctrl-C, a timeout): the server, the recorder and the busy loops must
  // not outlive it, so the exit handlers run.
  for (int sig : {SIGINT, SIGTERM, SIGHUP})
    std::signal(sig, [](int) { std::exit(1); });
  devNull = open("/dev/null", O_RDWR);
  std::mt19937 random(5);
  std::string suffix =
      loaded ? Format(" (all %u cores busy)", std::thread::hardware_concurrency()) : "";
  if (!pulse) {
    std::fputs(Idle(false, frameList).c_str(), stdout);
    std::fputs(StartUp(false, 20).c_str(), stdout);
    std::fputs(LossEnding(false, 3).c_str(), stdout);
    return 0;
  }
  StartServer();
  UnpackWords(runtimeDir + "/words");
  WarmUp();
  if (loaded)
    StartBusy(600);
  int perGame = std::max(1, keys / games);
  for (const std::string& frames : frameList) {
    std::string row = ServerLatency(frames, games, perGame, random);
    std::fputs(Marked(row, suffix).c_str(), stdout);
    std::fflush(stdout);
  }
  std::string row = PaplayLatency(keys, random);
  std::fputs(Marked(row, suffix).c_str(), stdout);
  for (const std::string& frames : frameList) {
    if (frames.find("-open") != std::string::npos)
      continue;
    row = ReopenLatency(std::atoi(frames.c_str()), keys / 2, random);
    std::fputs(Marked(row, suffix).c_str(), stdout);
  }
  std::fflush(stdout);
  if (!loaded) {
    std::fputs(Idle(true, frameList).c_str(), stdout);
    std::fputs(StartUp(true, 10).c_str(), stdout);
    std::fputs(LossEnding(true, 3).c_str(), stdout);
    std::fputs(ProbeRows({benchDir + "/probe-256", "cycles", "20"}, true).c_str(), stdout);
  }
  StopBusy();
  StopServer();
  return 0;
}
