// The sound layer alone at a real server of the test's own: what the game itself cannot ask for.
#include "audio/core/fsound.h"
#include "tests/support/recording.h"
#include "tests/support/sound_servers.h"
#include "tests/support/wait_until_silent.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <thread>

namespace {

// This process's own sound layer chooses the server, as the game does for a player.
void PlayAt(const SoundServer& server)
{
  for (const auto& [name, value] : server.clientEnv)
    setenv(name.c_str(), value.c_str(), 1);
  unsetenv("AUDIODEV");
  setenv("ALSA_CONFIG_PATH", GBE_TEST_ALSA_CONFIG, 1);
}

TEST(SoundLayerAtAServer, ASentencePlaysItsWordsBackToBack)
{
  for (ServerKind kind : {ServerKind::PulseAudio, ServerKind::PipeWire}) {
    SCOPED_TRACE(kind == ServerKind::PulseAudio ? "PulseAudio" : "PipeWire");
    if (!MissingPrograms(kind).empty())
      continue;
    std::string why;
    auto server = StartServer(kind, why);
    ASSERT_TRUE(server) << why;
    auto recording = StartRecording(*server, why);
    ASSERT_TRUE(recording) << why;
    PlayAt(*server);

    const std::string bank = GBE_GAME_DIR "/Numbers.fsb";
    ASSERT_TRUE(FSOUND_Init(22050, 1, 0));
    FSOUND_STREAM* stream = FSOUND_Stream_Open(bank.c_str(), 0, 0, 0);
    ASSERT_NE(stream, nullptr);
    const int fiftyNine[2] = {22, 8};
    FSOUND_Stream_SetSubStreamSentence(stream, fiftyNine, 2);
    FSOUND_Stream_Play(0, stream);
    WaitUntilSilent(std::chrono::seconds(5));
    FSOUND_Close();

    Samples joined = BankWord(bank, 22);
    Samples nine = BankWord(bank, 8);
    joined.insert(joined.end(), nine.begin(), nine.end());
    EXPECT_EQ(
        CheckHeardOnServer(*server, StopRecording(*recording), {{"fifty nine", joined, true}}), "");
  }
}

// After a pause the stream is corked; the next sound uncorks it, and the channel is playing
// until that sound has been played to its end, at both servers: the game's win waits on it.
TEST(SoundLayerAtAServer, ASoundAfterAPauseIsPlayingUntilItsEnd)
{
  for (ServerKind kind : {ServerKind::PulseAudio, ServerKind::PipeWire}) {
    SCOPED_TRACE(kind == ServerKind::PulseAudio ? "PulseAudio" : "PipeWire");
    if (!MissingPrograms(kind).empty())
      continue;
    std::string why;
    auto server = StartServer(kind, why);
    ASSERT_TRUE(server) << why;
    auto recording = StartRecording(*server, why);
    ASSERT_TRUE(recording) << why;
    PlayAt(*server);

    ASSERT_TRUE(FSOUND_Init(22050, 1, 0));
    const std::string cuePath = GBE_GAME_DIR "/Congratulations.wav";
    FSOUND_SAMPLE* low = FSOUND_Sample_Load(0, GBE_GAME_DIR "/TooLow.wav", 0, 0, 0);
    FSOUND_SAMPLE* win = FSOUND_Sample_Load(0, cuePath.c_str(), 0, 0, 0);
    ASSERT_NE(win, nullptr);
    FSOUND_PlaySound(0, low);
    WaitUntilSilent(std::chrono::seconds(5));
    // Long past the moment the device lets an idle stream go.
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
    FSOUND_PlaySound(0, win);
    WaitUntilSilent(std::chrono::seconds(10));
    std::size_t atSilence = RenderedBy(*recording, Clock::now());
    FSOUND_Close();

    Samples rec = StopRecording(*recording);
    Samples cue = WavFileSamples(cuePath);
    std::size_t at = FindSound(rec, cue);
    ASSERT_NE(at, notFound) << "the win cue was not heard";
    EXPECT_GE(atSilence + 22050 / 10, at + cue.size())
        << "the channel fell silent before the cue had been played";
  }
}

} // namespace
