// The sound layer alone at a real server of the test's own: what the game itself cannot ask for.
#include "audio/core/fsound.h"
#include "tests/support/alsa_devices.h"
#include "tests/support/recorded_sound_layer_checks.h"
#include "tests/support/recording.h"
#include "tests/support/sentence_in_process.h"
#include "tests/support/sound_servers.h"
#include "tests/support/wait_until_silent.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <thread>

namespace {

const std::string bankPath = GBE_GAME_DIR "/Numbers.fsb";

// This process's own sound layer chooses the server, as the game does for a player.
void PlayAt(const SoundServer& server)
{
  SetEnvHere(server.clientEnv);
  SetEnvHere({{"AUDIODEV", ""}, {"ALSA_CONFIG_PATH", GBE_TEST_ALSA_CONFIG}});
}

// A server of the test's own, its sink's monitor recorded.
struct RecordedServer {
  std::unique_ptr<SoundServer> server;
  std::unique_ptr<MonitorRecording> recording;
};

// Starts one, with this process's sound layer to play at it; no recording, and why, when it
// could not be started.
RecordedServer StartRecordedServer(ServerKind kind, std::string& why)
{
  RecordedServer started;
  started.server = StartServer(kind, why);
  if (!started.server)
    return started;
  started.recording = StartRecording(*started.server, why);
  if (started.recording)
    PlayAt(*started.server);
  return started;
}

// What the server's sink rendered, sample for sample where the server gives sounds back so: from
// the layer's own choice of the server, or from its ALSA driver at ALSA's pulse plug-in there, a
// device paced as a card is.
SoundBackend AtServer(ServerKind kind, bool throughAlsa)
{
  return {.name = (throughAlsa ? "AlsaAt" : "") + ServerName(kind),
          .bankPath = bankPath,
          .missing = [kind] { return MissingPrograms(kind); },
          .playSentence = [kind, throughAlsa](const std::vector<int>& words,
                                              const Heard& expected) -> std::string {
            std::string why;
            RecordedServer at = StartRecordedServer(kind, why);
            if (!at.recording)
              return why;
            AlsaFolder alsa;
            if (throughAlsa) {
              WriteAlsaConfig(alsa, PulsePcm("card", at.server->socket));
              SetEnvHere(AlsaEnv(alsa, "card"));
            }
            if (why = PlaySentenceHere(bankPath, words, std::chrono::seconds(5)); !why.empty())
              return why;
            return CheckHeardOnServer(*at.server, StopRecording(*at.recording), {expected});
          }};
}

INSTANTIATE_TEST_SUITE_P(, RecordedSoundLayer,
                         testing::Values(AtServer(ServerKind::PulseAudio, false),
                                         AtServer(ServerKind::PipeWire, false),
                                         AtServer(ServerKind::PulseAudio, true)),
                         BackendName);

class SoundLayerAtAServer : public testing::TestWithParam<ServerKind> {
protected:
  void SetUp() override
  {
    if (std::string missing = MissingPrograms(GetParam()); !missing.empty())
      GTEST_SKIP() << "not installed: " << missing;
    std::string why;
    at = StartRecordedServer(GetParam(), why);
    ASSERT_TRUE(at.recording) << why;
  }

  RecordedServer at;
};

std::string ServerName(const testing::TestParamInfo<ServerKind>& info)
{
  return ServerName(info.param);
}

INSTANTIATE_TEST_SUITE_P(, SoundLayerAtAServer,
                         testing::Values(ServerKind::PulseAudio, ServerKind::PipeWire), ServerName);

// After a pause the stream is corked; the next sound uncorks it, and the channel is playing
// until that sound has been played to its end, at both servers: the game's win waits on it.
TEST_P(SoundLayerAtAServer, ASoundAfterAPauseIsPlayingUntilItsEnd)
{
  ASSERT_TRUE(FSOUND_Init(22050, 1, 0));
  const std::string cuePath = GBE_GAME_DIR "/Congratulations.wav";
  FSOUND_SAMPLE* low = FSOUND_Sample_Load(0, GBE_GAME_DIR "/TooLow.wav", 0, 0, 0);
  FSOUND_SAMPLE* win = FSOUND_Sample_Load(0, cuePath.c_str(), 0, 0, 0);
  ASSERT_NE(win, nullptr);
  FSOUND_PlaySound(0, low);
  ASSERT_TRUE(WaitUntilSilent(std::chrono::seconds(5))) << "TooLow.wav still playing after 5 s";
  // Long past the moment the device lets an idle stream go.
  std::this_thread::sleep_for(std::chrono::milliseconds(500));
  FSOUND_PlaySound(0, win);
  EXPECT_TRUE(WaitUntilSilent(std::chrono::seconds(10)))
      << "Congratulations.wav still playing after 10 s";
  std::size_t atSilence = RenderedBy(*at.recording, Clock::now());
  FSOUND_Close();

  Samples rec = StopRecording(*at.recording);
  Samples cue = WavFileSamples(cuePath);
  std::size_t found = FindSound(rec, cue);
  ASSERT_NE(found, notFound) << "the win cue was not heard";
  EXPECT_GE(atSilence + 22050 / 10, found + cue.size())
      << "the channel fell silent before the cue had been played";
}

} // namespace
