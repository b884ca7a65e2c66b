// The sound layer alone at a real server of the test's own: what the game itself cannot ask for.
#include "audio/core/fsound.h"
#include "tests/shared/recorded_sound_layer_checks.h"
#include "tests/support/alsa_devices.h"
#include "tests/support/matching.h"
#include "tests/support/recording.h"
#include "tests/support/sentence_in_process.h"
#include "tests/support/sound_servers.h"
#include "tests/support/wait_until_silent.h"

#include <gtest/gtest.h>

#include <algorithm>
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

std::size_t LastSound(const Samples& s)
{
  for (std::size_t i = s.size(); i > 0; --i)
    if (std::abs(s[i - 1]) > 100)
      return i - 1;
  return 0;
}

// Keys as a player who knows the numbers presses them, each cutting the word before: at the sink
// the old word goes on sample for sample up to the cut and then fades out, stepping no more than
// the word itself does around there, and the new word follows whole once the fade is over.
TEST_P(SoundLayerAtAServer, ACutFadesTheOldWordOutAndTheNewOneFollowsWhole)
{
  // At PulseAudio a cut written over the old sound from where the server said it reads clicked
  // or lost the new word's start whenever the server read on between its answer and the write
  // (docs/sound-servers.md): there the game still cuts dead, which this check fails.
  if (GetParam() == ServerKind::PulseAudio)
    GTEST_SKIP() << "PulseAudio still cuts dead (docs/sound-servers.md)";
  ASSERT_TRUE(at.server->bitExact);
  ASSERT_TRUE(FSOUND_Init(22050, 1, 0));
  FSOUND_STREAM* bank = FSOUND_Stream_Open(bankPath.c_str(), 0, 0, 0);
  ASSERT_NE(bank, nullptr);
  const int gaps[] = {95, 140, 180, 230, 270, 320, 110, 160, 205, 250, 300, 125, 190, 215};
  std::vector<Samples> words;
  for (std::size_t i = 0; i <= std::size(gaps); ++i) {
    int number = static_cast<int>(i % 20) + 1;
    FSOUND_Stream_SetSubStream(bank, number - 1);
    FSOUND_Stream_Play(0, bank);
    words.push_back(WordHeard(GBE_GAME_DIR, number).samples);
    if (i < std::size(gaps))
      std::this_thread::sleep_for(std::chrono::milliseconds(gaps[i]));
  }
  EXPECT_TRUE(WaitUntilSilent(std::chrono::seconds(5))) << "the last word still playing after 5 s";
  FSOUND_Close();
  Samples rec = StopRecording(*at.recording);

  auto ms = [](int n) { return static_cast<std::size_t>(22050 * n / 1000); };
  // The longest fade: past it each word is played as it is.
  const std::size_t fadeOver = ms(5);
  // Where each word began, found by a piece of it past the fade and short of the next key.
  std::vector<std::size_t> begun;
  for (const Samples& w : words) {
    Samples piece(w.begin() + static_cast<std::ptrdiff_t>(fadeOver),
                  w.begin() + static_cast<std::ptrdiff_t>(ms(80)));
    std::size_t found = FindSound(rec, piece, begun.empty() ? 0 : begun.back() + ms(80));
    ASSERT_NE(found, notFound) << "word " << begun.size() + 1 << " not heard";
    begun.push_back(found - fadeOver);
  }
  begun.push_back(rec.size());
  int inside = 0;
  for (std::size_t i = 0; i + 1 < words.size(); ++i) {
    SCOPED_TRACE("word " + std::to_string(i + 1) + " cut by the next");
    const Samples& old = words[i];
    std::size_t cut = begun[i + 1];
    std::size_t into = cut - begun[i];
    ASSERT_LT(into, old.size()) << "not cut at all";
    ASSERT_GT(into, fadeOver);
    EXPECT_TRUE(std::equal(old.begin() + static_cast<std::ptrdiff_t>(fadeOver),
                           old.begin() + static_cast<std::ptrdiff_t>(into),
                           rec.begin() + static_cast<std::ptrdiff_t>(begun[i] + fadeOver)))
        << "the word not played as it is up to the cut";
    // A cut in the word's silence has nothing to fade. (The word's part after the fade is the
    // next round's check; the last word's, below.)
    if (into < ms(10) || into >= LastSound(old))
      continue;
    ++inside;
    // The key came a little before the cut: the word's own steps from 10 ms before the cut to 4
    // ms after, against the steps at the sink from the cut to 3 ms past it.
    int own = LargestJump(old, into - ms(10), into + ms(4));
    int step = LargestJump(rec, cut - 1, cut + ms(3));
    int onset = LargestJump(words[i + 1], 0, ms(3) + 1);
    EXPECT_FALSE(CutClicks(step, own, onset))
        << "a step at the cut, " << into * 1000 / 22050 << " ms into the word: " << step
        << " against the word's own " << own << " and the next one's onset " << onset;
  }
  EXPECT_GE(inside, 6) << "too few cuts inside a word to tell";
  const Samples& last = words.back();
  std::size_t from = begun[words.size() - 1];
  ASSERT_LE(from + last.size(), rec.size()) << "the last word not heard to its end";
  EXPECT_TRUE(std::equal(last.begin() + static_cast<std::ptrdiff_t>(fadeOver), last.end(),
                         rec.begin() + static_cast<std::ptrdiff_t>(from + fadeOver)))
      << "the last word not played as it is after the fade";
}

} // namespace
