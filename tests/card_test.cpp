// The sound layer and the game on the tests' own card: a device that takes frames in real time
// at one rate and channel count, as a card's DAC does, reached through ALSA's `plug` as a
// player's default device is. At 48 kHz and 44.1 kHz stereo alsa-lib converts the game's 22050
// Hz mono for it, as it does for every card behind dmix; at 22050 Hz mono nothing is converted.
// (dmix itself runs over kernel devices only: alsa-lib refuses it over a plug-in card.)
#include "audio/core/device.h"
#include "audio/core/fsound.h"
#include "tests/shared/game_expectations.h"
#include "tests/support/alsa_devices.h"
#include "tests/support/matching.h"
#include "tests/support/pty_game.h"
#include "tests/support/recording.h"
#include "tests/support/sound_servers.h"
#include "tests/support/wait.h"
#include "tests/support/wait_until_silent.h"

#include <alsa/asoundlib.h>
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <sstream>
#include <thread>

namespace {

using namespace std::chrono_literals;

const std::string gameDir = GBE_GAME_DIR;
const std::string bankPath = gameDir + "/Numbers.fsb";
constexpr int gameRate = 22050;
// A sample this loud is sound, at the card as in the clip.
constexpr int audible = 100;
// The loudness, as RMS, of the quietest sound a clip's end is checked for: about -60 dB.
constexpr double faintRms = 30;
// How far a converted clip's end may sit from where its start puts it, in frames.
constexpr std::size_t fewFrames = 16;

struct CardFormat {
  const char* name;
  int rate;
  int channels;
};

std::int64_t Ns(Clock::time_point t)
{
  return std::chrono::duration_cast<std::chrono::nanoseconds>(t.time_since_epoch()).count();
}

std::size_t FirstSound(const Samples& s)
{
  for (std::size_t i = 0; i < s.size(); ++i)
    if (std::abs(s[i]) > audible)
      return i;
  return s.size();
}

std::size_t LastSound(const Samples& s)
{
  for (std::size_t i = s.size(); i > 0; --i)
    if (std::abs(s[i - 1]) > audible)
      return i - 1;
  return s.size();
}

// The clip at the card's rate, for the correlations: linear interpolation comes close enough to
// alsa-lib's converter.
Samples AtRate(const Samples& in, int rate)
{
  Samples out(in.size() * static_cast<std::size_t>(rate) / gameRate);
  for (std::size_t i = 0; i < out.size(); ++i) {
    double at = static_cast<double>(i) * gameRate / rate;
    auto j = static_cast<std::size_t>(at);
    double a = in[j], b = j + 1 < in.size() ? in[j + 1] : 0.0;
    out[i] = static_cast<std::int16_t>(std::lround(a + (b - a) * (at - static_cast<double>(j))));
  }
  return out;
}

double Rms(const Samples& s, std::size_t at, std::size_t n)
{
  double e = 0;
  for (std::size_t i = at; i < at + n && i < s.size(); ++i)
    e += static_cast<double>(s[i]) * s[i];
  return std::sqrt(e / static_cast<double>(n));
}

// Where the clip's last piece of n samples louder than `rms` begins, in steps of half a piece.
std::size_t LastPieceAbove(const Samples& s, std::size_t n, double rms)
{
  if (s.size() < n)
    return 0;
  for (std::size_t at = s.size() - n;; at -= std::min(at, n / 2)) {
    if (Rms(s, at, n) > rms || at == 0)
      return at;
  }
}

// An empty string, or how the card's play of the clip differs from the clip heard whole: sample
// for sample where nothing converts it; where the rate is converted, its first sound at the
// start and its last loud 10 ms where they belong, within a few frames.
std::string CheckWhole(const CardRecording& card, const CardPlay& play, const Heard& clip, int rate,
                       std::size_t fadeOver = 0)
{
  Samples left = card.Channel(play, 0);
  for (int ch = 1; ch < card.channels; ++ch)
    if (card.Channel(play, ch) != left)
      return clip.name + ": the channels differ";
  if (rate == gameRate) {
    if (left.size() < clip.samples.size())
      return clip.name + ": " + std::to_string(left.size()) + " of " +
             std::to_string(clip.samples.size()) + " samples played";
    // What cut the sound before fades it out under the clip's own quiet start.
    auto skip = static_cast<std::ptrdiff_t>(std::min(fadeOver, clip.samples.size()));
    if (!std::equal(clip.samples.begin() + skip, clip.samples.end(), left.begin() + skip))
      return clip.name + ": not played as it is";
    if (LastSound(left) != LastSound(clip.samples))
      return clip.name + ": something sounded after it";
    return "";
  }
  Samples want = AtRate(clip.samples, rate);
  auto piece = static_cast<std::size_t>(rate / 100);
  std::size_t head = FirstSound(want);
  // The converter's filter delays the whole clip a little.
  auto latency = static_cast<std::size_t>(rate / 500);
  if (head + piece > want.size())
    return clip.name + ": nothing to look for";
  Match start = BestMatch(left, want.data() + head, piece, head >= fewFrames ? head - fewFrames : 0,
                          head + latency);
  if (start.correlation < 0.9)
    return clip.name + ": its start not heard (" + std::to_string(start.correlation) + ")";
  std::size_t tail = LastPieceAbove(want, piece, 300);
  std::size_t tailAt = start.at + tail - head;
  // alsa-lib's linear converter steps through the clip at a ratio a little off the exact one:
  // its end comes some 0.05% late.
  std::size_t drift = fewFrames + (tail - head) / 1000;
  Match end = BestMatch(left, want.data() + tail, piece, tailAt - drift, tailAt + drift);
  // And the faint end after it, as much as any sound of the clip: its last 10 ms above a whisper
  // carry as much energy at the card.
  std::size_t faint = LastPieceAbove(want, piece, faintRms);
  std::size_t faintAt = start.at + faint - head;
  double heardRms = 0;
  for (std::size_t at = faintAt - drift; at <= faintAt + drift && at + piece <= left.size(); ++at)
    heardRms = std::max(heardRms, Rms(left, at, piece));
  std::ostringstream why;
  if (end.correlation < 0.9)
    why << clip.name << ": its end, due at frame " << tailAt << " of " << left.size()
        << ", not heard (" << end.correlation << ")";
  else if (heardRms < Rms(want, faint, piece) / 2)
    why << clip.name << ": its faint end, due at frame " << faintAt << " of " << left.size()
        << ", not heard (RMS " << heardRms << " of " << Rms(want, faint, piece) << ")";
  return why.str();
}

// The sound layer in this process, on the card through `plug`.
class OnTheTestCard : public testing::TestWithParam<CardFormat> {
protected:
  void SetUp() override
  {
    ASSERT_FALSE(alsa.dir.empty());
    UseCard({.rate = GetParam().rate, .channels = GetParam().channels});
  }

  void UseCard(const TestCard& card)
  {
    format = card;
    WriteAlsaConfig(alsa, CardPcm("card", file, card) + PlugPcm("!default", "card"));
    setenv("ALSA_CONFIG_PATH", alsa.config.c_str(), 1);
    setenv("AUDIODEV", "default", 1);
  }

  CardRecording Recording() const
  {
    return ReadCard(file, format.channels);
  }

  // How long the clip sounds at the card.
  static std::int64_t LengthNs(const Heard& clip)
  {
    return static_cast<std::int64_t>(clip.samples.size()) * 1000000000 / gameRate;
  }

  AlsaFolder alsa;
  const std::string file = alsa.Path("played.raw");
  TestCard format;
};

void PrintTo(const CardFormat& format, std::ostream* os)
{
  *os << format.name;
}

std::string FormatName(const testing::TestParamInfo<CardFormat>& info)
{
  return info.param.name;
}

INSTANTIATE_TEST_SUITE_P(Formats, OnTheTestCard,
                         testing::Values(CardFormat{"Stereo48000", 48000, 2},
                                         CardFormat{"Stereo44100", 44100, 2},
                                         CardFormat{"Mono22050", 22050, 1}),
                         FormatName);

// Each played to its end with nothing after it, and the card let go after each: a word whose
// length is not a whole number of the card's periods loses its last part in a converting plug
// unless the game pushes it through.
TEST_P(OnTheTestCard, EveryWordAndEveryCueReachesTheCardWholeAndTheCardIsLetGo)
{
  ASSERT_TRUE(FSOUND_Init(gameRate, 1, 0));
  FSOUND_STREAM* bank = FSOUND_Stream_Open(bankPath.c_str(), 0, 0, 0);
  ASSERT_NE(bank, nullptr);
  std::vector<Heard> played;
  auto playOut = [&](const Heard& clip) {
    played.push_back(clip);
    EXPECT_TRUE(WaitUntilSilent()) << clip.name << ": still playing after 10 s";
    EXPECT_TRUE(WaitFor([] { return !DeviceHeld(); }, 2s)) << clip.name << ": the card is held";
  };
  for (int n = 1; n <= 20; ++n) {
    FSOUND_Stream_SetSubStream(bank, n - 1);
    FSOUND_Stream_Play(0, bank);
    playOut(WordHeard(gameDir, n, true));
  }
  for (const char* cue :
       {"Intro.wav", "TooLow.wav", "TooHigh.wav", "Congratulations.wav", "YouLost.wav"}) {
    FSOUND_PlaySound(0, FSOUND_Sample_Load(0, (gameDir + "/" + cue).c_str(), 0, 0, 0));
    playOut(CueHeard(gameDir, cue, true));
  }
  FSOUND_Close();

  CardRecording card = Recording();
  ASSERT_EQ(card.plays.size(), played.size());
  for (std::size_t i = 0; i < played.size(); ++i) {
    const CardPlay& play = card.plays[i];
    EXPECT_EQ(CheckWhole(card, play, played[i], format.rate), "");
    // Let go soon after the end, so that another program (a screen reader) can have the card:
    // about 100 ms in the game, bounded here generously for a busy machine.
    ASSERT_GE(play.closedNs, 0) << played[i].name << ": never let go";
    std::int64_t after = play.closedNs - (play.startNs + LengthNs(played[i]));
    EXPECT_GE(after, 0) << played[i].name << ": let go before its end";
    EXPECT_LT(after, 500000000) << played[i].name << ": held " << after / 1000000
                                << " ms after its end";
  }
}

// A new sound cuts off the one playing at once: the card stops the intro at the key, plays
// nothing more of it, and plays the word whole straight after.
TEST_P(OnTheTestCard, ANewSoundCutsTheLastOffAtOnce)
{
  ASSERT_TRUE(FSOUND_Init(gameRate, 1, 0));
  FSOUND_STREAM* bank = FSOUND_Stream_Open(bankPath.c_str(), 0, 0, 0);
  ASSERT_NE(bank, nullptr);
  FSOUND_PlaySound(0, FSOUND_Sample_Load(0, (gameDir + "/Intro.wav").c_str(), 0, 0, 0));
  std::this_thread::sleep_for(400ms);
  std::int64_t keyAt = Ns(Clock::now());
  FSOUND_Stream_SetSubStream(bank, 1);
  FSOUND_Stream_Play(0, bank);
  EXPECT_TRUE(WaitUntilSilent()) << "the word still playing after 10 s";
  FSOUND_Close();

  CardRecording card = Recording();
  ASSERT_EQ(card.plays.size(), 2u);
  const CardPlay& intro = card.plays[0];
  EXPECT_GE(intro.endNs, keyAt);
  // Bounds for a busy machine; a sound that is not cut off goes on for seconds.
  EXPECT_LT(intro.endNs - keyAt, 150000000) << "the intro went on past the key";
  // Played up to the key, not to its end.
  auto introFrames = static_cast<std::int64_t>(intro.to - intro.from);
  EXPECT_LT(introFrames, static_cast<std::int64_t>(format.rate) * 7 / 10);
  EXPECT_LT(card.plays[1].startNs - intro.endNs, 150000000) << "the word came late";
  EXPECT_EQ(CheckWhole(card, card.plays[1], WordHeard(gameDir, 2, true), format.rate,
                       static_cast<std::size_t>(format.rate / 200)),
            "");
}

// Keys as a player who knows the numbers presses them, each cutting the word before: what the
// card plays across each cut steps no more than the old word itself does around the key (it
// fades out rather than stopping dead), and the new word follows whole once the fade is over.
TEST_P(OnTheTestCard, ACutFadesTheOldWordOutAndTheNewOneFollowsWhole)
{
  ASSERT_TRUE(FSOUND_Init(gameRate, 1, 0));
  FSOUND_STREAM* bank = FSOUND_Stream_Open(bankPath.c_str(), 0, 0, 0);
  ASSERT_NE(bank, nullptr);
  const int gaps[] = {95, 140, 180, 230, 270, 320, 110, 160, 205, 250, 300, 125, 190, 215};
  std::vector<Heard> words;
  std::vector<std::int64_t> keys;
  for (std::size_t i = 0; i <= std::size(gaps); ++i) {
    int number = static_cast<int>(i % 20) + 1;
    keys.push_back(Ns(Clock::now()));
    FSOUND_Stream_SetSubStream(bank, number - 1);
    FSOUND_Stream_Play(0, bank);
    words.push_back(WordHeard(gameDir, number, i == std::size(gaps)));
    if (i < std::size(gaps))
      std::this_thread::sleep_for(std::chrono::milliseconds(gaps[i]));
  }
  EXPECT_TRUE(WaitUntilSilent()) << "the last word still playing after 10 s";
  FSOUND_Close();

  CardRecording card = Recording();
  ASSERT_EQ(card.plays.size(), words.size());
  const int rate = format.rate;
  auto ms = [rate](int n) { return static_cast<std::size_t>(rate * n / 1000); };
  // The longest fade: past it the new word is played as it is.
  const std::size_t fadeOver = ms(5);
  int inside = 0;
  for (std::size_t i = 0; i + 1 < words.size(); ++i) {
    SCOPED_TRACE(words[i].name + " cut by " + words[i + 1].name);
    const CardPlay& old = card.plays[i];
    Samples heard = card.Channel(old, 0);
    const std::size_t junction = heard.size();
    Samples next = card.Channel(card.plays[i + 1], 0);
    heard.insert(heard.end(), next.begin(), next.end());
    Samples shipped = rate == gameRate ? words[i].samples : AtRate(words[i].samples, rate);
    Samples nextShipped =
        rate == gameRate ? words[i + 1].samples : AtRate(words[i + 1].samples, rate);
    auto key = static_cast<std::size_t>((keys[i + 1] - old.startNs) *
                                        static_cast<std::int64_t>(rate) / 1000000000);
    ASSERT_LE(key, junction) << "the card stopped the word before its key";
    // A cut in the word's silence has nothing to fade.
    if (key < ms(10) || key >= LastSound(shipped) || key >= shipped.size())
      continue;
    ++inside;
    int own = LargestJump(shipped, key - ms(10), key + ms(4));
    int step = LargestJump(heard, key, std::max(key + ms(3), junction + ms(3)));
    int onset = LargestJump(nextShipped, 0, ms(3) + 1);
    EXPECT_FALSE(CutClicks(step, own, onset))
        << "a step at the cut, " << (junction - key) * 1000 / ms(1000)
        << " ms after the key: " << step << " against the word's own " << own
        << " and the next one's onset " << onset;
    // The new word itself, once the fade is over, up to where the next key cut it.
    const Samples& want = words[i + 1].samples;
    if (rate == gameRate) {
      std::size_t end = std::min(next.size(), want.size());
      ASSERT_GT(end, fadeOver);
      EXPECT_TRUE(std::equal(want.begin() + static_cast<std::ptrdiff_t>(fadeOver),
                             want.begin() + static_cast<std::ptrdiff_t>(end),
                             next.begin() + static_cast<std::ptrdiff_t>(fadeOver)))
          << "the new word not played as it is after the fade";
    } else {
      Samples atRate = AtRate(want, rate);
      std::size_t head = std::max(FirstSound(atRate), fadeOver);
      if (head + ms(10) > next.size())
        continue;
      Match start = BestMatch(next, atRate.data() + head, ms(10),
                              head >= fewFrames ? head - fewFrames : 0, head + ms(2));
      EXPECT_GE(start.correlation, 0.9) << "the new word's start not heard";
    }
  }
  EXPECT_GE(inside, 6) << "too few cuts inside a word to tell";
  EXPECT_EQ(CheckWhole(card, card.plays.back(), words.back(), rate, fadeOver), "");
}

// The real game, on the card as its default device: the loss cue, which the game waits for
// before it ends, reaches the card whole, the last thing it plays.
TEST_P(OnTheTestCard, TheLossCueIsHeardToItsEndBeforeTheGameEnds)
{
  RunningGame game = StartGame(AlsaEnv(alsa, ""), true);
  SendKeys(game, losingKeys);
  ExpectCleanExit(FinishGame(game));
  EXPECT_EQ(game.output, LossTranscript());
  EXPECT_EQ(game.errors, "");
  CardRecording card = Recording();
  ASSERT_FALSE(card.plays.empty());
  // It cuts off the last guess's cue, whose fade is under its start.
  EXPECT_EQ(CheckWhole(card, card.plays.back(), CueHeard(gameDir, "YouLost.wav", true), format.rate,
                       static_cast<std::size_t>(format.rate / 200)),
            "");
}

// Another program holds the card: the game says so once and plays on in text to its end.
TEST_P(OnTheTestCard, ABusyCardLeavesTheGameInText)
{
  snd_pcm_t* holder = nullptr;
  ASSERT_EQ(snd_pcm_open(&holder, "card", SND_PCM_STREAM_PLAYBACK, SND_PCM_NONBLOCK), 0);
  RunningGame game = StartGame(AlsaEnv(alsa, ""), true);
  SendKeys(game, losingKeys);
  ExpectCleanExit(FinishGame(game));
  snd_pcm_close(holder);
  EXPECT_EQ(game.output, LossTranscript());
  EXPECT_EQ(game.errors.rfind("guess-by-ear: no sound: ", 0), 0u) << game.errors;
  EXPECT_NE(game.errors.find("busy"), std::string::npos) << game.errors;
  EXPECT_EQ(game.errors.find('\n'), game.errors.size() - 1)
      << "more than one line: " << game.errors;
}

// The game's line for the card, named by AUDIODEV, refusing.
std::string CardRefused(const std::string& refused)
{
  return "guess-by-ear: no sound: the device card, which AUDIODEV names, cannot be used (" +
         refused + "); playing on in text\n";
}

// A card opened as it is, with no `plug` to convert for it, that cannot take what the game plays:
// the player is told which of the settings it refused, in one line, and the game plays on in
// text. One that takes the game's sound as it is plays it without a word.
TEST(OnACardThatRefuses, ThePlayerIsToldWhichSettingItRefused)
{
  struct Refusal {
    const char* what;
    TestCard card;
    std::string line;
  };
  const Refusal refusals[] = {
      {"nothing refused", {.rate = gameRate, .channels = 1}, ""},
      {"another rate",
       {.rate = 48000, .channels = 1},
       CardRefused("the card cannot play 22050 Hz")},
      {"stereo only", {.rate = gameRate, .channels = 2}, CardRefused("the card cannot play mono")},
      {"another sample format",
       {.rate = gameRate, .channels = 1, .format = "S32_LE"},
       CardRefused("the card cannot play 16-bit samples")},
      {"mapped access only",
       {.rate = gameRate, .channels = 1, .mmapOnly = true},
       CardRefused("the card does not take samples as the game writes them")},
      {"the settings refused",
       {.rate = gameRate, .channels = 1, .refuse = "hw_params"},
       CardRefused("the card refused the settings")},
      {"the playback settings refused",
       {.rate = gameRate, .channels = 1, .refuse = "sw_params"},
       CardRefused("the card refused the playback settings")},
  };
  for (const Refusal& r : refusals) {
    SCOPED_TRACE(r.what);
    AlsaFolder alsa;
    ASSERT_FALSE(alsa.dir.empty());
    WriteAlsaConfig(alsa, CardPcm("card", alsa.Path("played.raw"), r.card));
    RunningGame game = StartGame(AlsaEnv(alsa, "card"), true);
    SendKeys(game, "q");
    ExpectCleanExit(FinishGame(game), game);
    EXPECT_EQ(game.errors, r.line);
  }
}

// A card that plays slowly keeps telling how far it has got, and is waited for to the end of
// the clip; one that stops is given up on at the bounds the clip's own length sets.
TEST(OnASlowOrStalledCard, ASlowOneIsWaitedForAndAStalledOneGivenUp)
{
  AlsaFolder alsa;
  ASSERT_FALSE(alsa.dir.empty());
  const std::string file = alsa.Path("played.raw");
  const Heard win = CueHeard(gameDir, "Congratulations.wav", true);
  const auto length = std::chrono::microseconds(win.samples.size() * 1000000 / gameRate);
  setenv("ALSA_CONFIG_PATH", alsa.config.c_str(), 1);
  setenv("AUDIODEV", "default", 1);
  for (bool stalled : {false, true}) {
    SCOPED_TRACE(stalled ? "a card that stops 300 ms in" : "a card at half speed");
    std::filesystem::remove(file);
    std::filesystem::remove(file + ".events");
    TestCard card{
        .rate = 48000, .channels = 2, .speed = stalled ? 1.0 : 0.5, .stallMs = stalled ? 300 : 0};
    WriteAlsaConfig(alsa, CardPcm("card", file, card) + PlugPcm("!default", "card"));
    ASSERT_TRUE(FSOUND_Init(gameRate, 1, 0));
    FSOUND_SAMPLE* cue = FSOUND_Sample_Load(0, (gameDir + "/Congratulations.wav").c_str(), 0, 0, 0);
    ASSERT_NE(cue, nullptr);
    auto start = Clock::now();
    FSOUND_PlaySound(0, cue);
    bool fellSilent = WaitUntilSilent(20s);
    auto silentAfter = Clock::now() - start;
    bool letGo = WaitFor([] { return !DeviceHeld(); }, 5s);
    auto letGoAfter = Clock::now() - start;
    FSOUND_Close();
    EXPECT_TRUE(fellSilent) << "Congratulations.wav still playing after 20 s";
    EXPECT_TRUE(letGo) << "the card still held 5 s after the cue fell silent";
    CardRecording played = ReadCard(file, card.channels);
    ASSERT_EQ(played.plays.size(), 1u);
    if (!stalled) {
      // Twice the cue's own length; without word from the card it would be given up a
      // second past it.
      EXPECT_GT(silentAfter, 2 * length - 200ms);
      EXPECT_EQ(CheckWhole(played, played.plays[0], win, card.rate), "");
    } else {
      // Given up at the one bound on the cue's length, a second past it, and the card let go then.
      EXPECT_LT(silentAfter, length + 1500ms);
      EXPECT_LT(letGoAfter, length + 3s);
      EXPECT_LT(played.plays[0].to - played.plays[0].from, 48000u * 4 / 10);
    }
  }
}

} // namespace
