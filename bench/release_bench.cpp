// How soon after its last sound the game lets an ALSA device go, so that another program (a
// console screen reader) can have the card: the sound layer itself, in this process, at an ALSA
// device paced in real time (ALSA's pulse plug-in into a private PulseAudio). A cue heard to its
// end, and the same cue cutting off the seven-second intro, in turns; timed from the sound's
// own end, as the sound layer started it. Prints rows of bench/run.sh's table.
#include "audio/core/device.h"
#include "audio/core/fsound.h"
#include "bench/stats.h"
#include "tests/support/alsa_devices.h"
#include "tests/support/sound_servers.h"

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <thread>
#include <unistd.h>
#include <vector>

namespace {

using namespace std::chrono_literals;

double MsSince(Clock::time_point t)
{
  return std::chrono::duration<double, std::milli>(Clock::now() - t).count();
}

} // namespace

int main(int argc, char** argv)
{
  int rounds = argc > 1 ? std::max(1, std::atoi(argv[1])) : 10;
  std::string why;
  // A desktop's sink: stereo at 44100 Hz, rewinding as a card's does.
  std::unique_ptr<SoundServer> server =
      StartServer(ServerKind::PulseAudio, why, {.rate = 44100, .channels = 2, .rewinds = true});
  if (!server) {
    std::fprintf(stderr, "release_bench: %s\n", why.c_str());
    return 1;
  }
  AlsaFolder alsa;
  WriteAlsaConfig(alsa, PulsePcm("card", server->socket));
  SetEnvHere(server->clientEnv);
  SetEnvHere(AlsaEnv(alsa, "card"));

  // A listener at the sink's monitor with a small latency, as in session_bench: without one a
  // null sink renders up to seconds ahead, and a sound is heard that much after its key.
  pid_t listener = StartClient(
      *server, {"parec", "--device=" + server->sink + ".monitor", "--raw", "--latency-msec=5"});
  int status = 0;
  if (listener > 0 && FSOUND_Init(22050, 1, 0)) {
    std::this_thread::sleep_for(500ms);
    FSOUND_SAMPLE* cue = FSOUND_Sample_Load(0, GBE_GAME_DIR "/TooLow.wav", 0, 0, 0);
    FSOUND_SAMPLE* intro = FSOUND_Sample_Load(0, GBE_GAME_DIR "/Intro.wav", 0, 0, 0);
    std::vector<double> whole, cut;
    // A fresh null sink renders ahead of time at first, and the first sounds come late: these
    // rounds warm it up and are not counted.
    constexpr int warmUp = 4;
    for (int r = 0; r < warmUp + 2 * rounds && cue && intro; ++r) {
      bool cutting = r % 2 == 1;
      if (cutting) {
        FSOUND_PlaySound(0, intro);
        std::this_thread::sleep_for(300ms);
      }
      auto start = Clock::now();
      FSOUND_PlaySound(0, cue);
      // The cue's own length: 16423 samples.
      auto end = start + std::chrono::microseconds(16423LL * 1000000 / 22050);
      // Held from the device thread's start of the cue until it lets the device go.
      while (!DeviceHeld() && MsSince(start) < 1000)
        std::this_thread::sleep_for(1ms);
      while (DeviceHeld() && MsSince(start) < 5000)
        std::this_thread::sleep_for(1ms);
      double after = std::chrono::duration<double, std::milli>(Clock::now() - end).count();
      if (r >= warmUp)
        (cutting ? cut : whole).push_back(after);
      std::this_thread::sleep_for(300ms);
    }
    FSOUND_Close();
    auto row = [](const char* what, const std::vector<double>& ms) {
      std::printf("| ALSA (pulse plug-in at PulseAudio) | %s | median %.0f ms (max %.0f, n %zu) "
                  "(target <= 200 ms) |\n",
                  what, Percentile(ms, 50), Percentile(ms, 100), ms.size());
    };
    row("the device let go, after the end of a cue heard whole", whole);
    row("the device let go, after the end of a cue that cut off the intro", cut);
    if (whole.empty())
      status = 1;
  } else {
    status = 1;
  }
  StopClient(listener);
  return status;
}
