// What the sound layer spends on the number banks that cost it the most: CPU time to read the
// bank's bytes into words (or to refuse it), and the memory it takes beyond the bank's own
// bytes. Each shape runs in a child of its own, so that one's memory does not hide another's.
// Then the whole game's start, up to its first count line, with the costliest cues it accepts.
#include "audio/core/fsound.h"
#include "audio/core/fsound_internal.h"
#include "bench/stats.h"
#include "game/cues.h"
#include "tests/support/bytes.h"
#include "tests/support/pty_game.h"
#include "tests/support/sound_bytes.h"
#include "tests/support/temp_folder.h"

#include <cstdio>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>
#include <sys/wait.h>
#include <unistd.h>

namespace {

double CpuSeconds()
{
  timespec t{};
  clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
  return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_nsec) / 1e9;
}

long StatusKb(const char* field)
{
  std::ifstream status("/proc/self/status");
  for (std::string line; std::getline(status, line);)
    if (line.rfind(field, 0) == 0)
      return std::stol(line.substr(std::string(field).size()));
  return -1;
}

struct Figures {
  double cpu;
  long extraKb; // the most resident memory while decoding, beyond what it was with the bank read
  bool accepted;
};

// In a child: the bank is made, then decoded; the figures come back through a pipe.
Figures Measure(const std::function<Bytes()>& make)
{
  int p[2];
  if (pipe(p) != 0)
    return {-1, -1, false};
  pid_t child = fork();
  if (child == 0) {
    Bytes bank = make();
    long before = StatusKb("VmHWM:");
    double start = CpuSeconds();
    BankRefusal why;
    bool accepted = DecodeBank(bank, 22050, why).has_value();
    Figures f{CpuSeconds() - start, StatusKb("VmHWM:") - before, accepted};
    ssize_t ignored = write(p[1], &f, sizeof f);
    (void)ignored;
    _exit(0);
  }
  close(p[1]);
  Figures f{-1, -1, false};
  if (read(p[0], &f, sizeof f) != static_cast<ssize_t>(sizeof f))
    f = {-1, -1, false};
  close(p[0]);
  waitpid(child, nullptr, 0);
  return f;
}

Bytes Words(std::size_t count, std::uint32_t rate, double seconds)
{
  return BankOf(count, EightBitWav(rate, static_cast<std::size_t>(rate * seconds)));
}

// The CPU seconds a running process has spent, from /proc/PID/stat.
double ProcessCpuSeconds(pid_t pid)
{
  std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
  std::string stat((std::istreambuf_iterator<char>(in)), {});
  std::size_t at = stat.rfind(')');
  if (at == std::string::npos)
    return -1;
  std::istringstream fields(stat.substr(at + 2));
  std::string field;
  // After the name: the state and ten more fields, then utime and stime, in clock ticks.
  for (int i = 0; i < 11; ++i)
    fields >> field;
  double user = 0, system = 0;
  fields >> user >> system;
  return (user + system) / static_cast<double>(sysconf(_SC_CLK_TCK));
}

struct CueShape {
  const char* what;
  std::uint32_t rate;
  // The fraction of each cue's bound in seconds that it lasts.
  double ofBound;
};

// The game started in a folder of the shape's five cues and the shipped bank: CPU seconds and
// the most resident memory by its first count line.
std::pair<double, long> MeasureStart(const CueShape& shape)
{
  namespace fs = std::filesystem;
  TempFolder folder{"cue-bench"};
  fs::copy_file(GBE_GAME_DIR "/Numbers.fsb", folder.path / "Numbers.fsb");
  for (const char* cue : {introCue, tooLowCue, tooHighCue, winCue, lossCue}) {
    double bound = cue == tooLowCue || cue == tooHighCue ? feedbackCueMaxSeconds : cueMaxSeconds;
    Bytes wav;
    if (shape.rate == 0) {
      fs::copy_file(fs::path(GBE_GAME_DIR) / cue, folder.path / cue);
      continue;
    }
    double frames = bound * std::min<double>(shape.rate, cueRateForLength) * shape.ofBound;
    wav = EightBitWav(shape.rate, static_cast<std::size_t>(frames));
    WriteBytes(folder.path / cue, wav);
  }
  RunningGame game = StartGame({}, true, folder.path.string());
  std::pair<double, long> figures{-1, -1};
  if (WaitForOutput(game, "Tries: 0", 0, std::chrono::seconds(60)))
    figures = {ProcessCpuSeconds(game.pid), MeasureProcess(game.pid).hwmKb};
  SendKeys(game, "q");
  FinishGame(game);
  return figures;
}

void PrintCueStarts()
{
  const CueShape shapes[] = {
      {"the shipped cues", 0, 0},
      {"each at its bound at 48 kHz, the most accepted downsampled", 48000, 1},
      {"each at its bound in frames at 192 kHz", 192000, 1},
      {"each at its bound at 4000 Hz, the most accepted upsampled", 4000, 1},
      {"each just past its bound at 48 kHz (refused: too long)", 48000, 1.01},
  };
  // The kernel counts a process's CPU time in its clock ticks, 10 ms on most systems.
  std::printf("\n%-75s %10s %10s (medians of 5; CPU in ticks of %.0f ms)\n",
              "game start to its first count line, cues", "CPU ms", "peak KiB",
              1000.0 / static_cast<double>(sysconf(_SC_CLK_TCK)));
  for (const CueShape& s : shapes) {
    std::vector<double> cpu, kb;
    for (int i = 0; i < 5; ++i) {
      auto [seconds, peak] = MeasureStart(s);
      cpu.push_back(seconds * 1000);
      kb.push_back(static_cast<double>(peak));
    }
    std::printf("%-75s %10.0f %10.0f\n", s.what, Percentile(cpu, 50), Percentile(kb, 50));
  }
}

} // namespace

int main()
{
  struct Shape {
    const char* what;
    std::function<Bytes()> make;
  };
  const Shape shapes[] = {
      {"16 MiB, one 4000 Hz word in all 1024 entries (refused: overlap)",
       [] { return OverlappingBank(bankMaxEntries); }},
      {"16 MiB, one 4000 Hz word (refused: too long)", [] { return OverlappingBank(1); }},
      {"1024 words of 3.9 s at 4000 Hz (refused at the 12th: too long together)",
       [] { return Words(bankMaxEntries, 4000, 3.9); }},
      {"23 words of 2 s at 4000 Hz, the most accepted upsampled",
       [] { return Words(23, 4000, 2); }},
      {"5 words of 1 s at 192 kHz, the most accepted downsampled",
       [] { return Words(5, 192000, 1); }},
      {"23 words of 2 s at 22050 Hz 8-bit", [] { return Words(23, 22050, 2); }},
  };
  const int runs = 5;
  std::printf("%-75s %10s %10s %s\n", "bank", "CPU ms", "extra KiB", "(medians of 5)");
  for (const Shape& s : shapes) {
    std::vector<double> cpu, kb;
    bool accepted = false;
    for (int i = 0; i < runs; ++i) {
      Figures f = Measure(s.make);
      cpu.push_back(f.cpu * 1000);
      kb.push_back(static_cast<double>(f.extraKb));
      accepted = f.accepted;
    }
    std::printf("%-75s %10.1f %10.0f %s\n", s.what, Percentile(cpu, 50), Percentile(kb, 50),
                accepted ? "accepted" : "refused");
  }
  PrintCueStarts();
}
