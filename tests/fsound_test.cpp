// The sound layer on its own, on ALSA devices of the test's own: the silent `null`, a `file`
// device for what it was given sample for sample, and the `pulse` plug-in at a private server
// for a device that plays in real time.
#include "audio/core/device.h"
#include "audio/core/fsound.h"
#include "audio/core/fsound_internal.h"
#include "tests/shared/recorded_sound_layer_checks.h"
#include "tests/shared/sound_file_checks.h"
#include "tests/support/alsa_devices.h"
#include "tests/support/matching.h"
#include "tests/support/recording.h"
#include "tests/support/sentence_in_process.h"
#include "tests/support/sound_bytes.h"
#include "tests/support/sound_servers.h"
#include "tests/support/temp_folder.h"
#include "tests/support/wait.h"
#include "tests/support/wait_until_silent.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <new>
#include <optional>
#include <thread>
#include <unistd.h>

namespace {

// While set, every allocation of a bank's size fails, as when the memory has run out.
std::atomic<bool> refuseLargeAllocations = false;

} // namespace

void* operator new(std::size_t size)
{
  if (refuseLargeAllocations && size >= std::size_t{256} * 1024)
    throw std::bad_alloc();
  if (void* p = std::malloc(size ? size : 1))
    return p;
  throw std::bad_alloc();
}

// Every other plain form too, so that nothing allocated by the sanitizers' own operator is freed
// by ours (AddressSanitizer would call that a mismatch).
void* operator new[](std::size_t size)
{
  return operator new(size);
}

void* operator new(std::size_t size, const std::nothrow_t&) noexcept
{
  try {
    return operator new(size);
  } catch (const std::bad_alloc&) {
    return nullptr;
  }
}

void* operator new[](std::size_t size, const std::nothrow_t& nothrow) noexcept
{
  return operator new(size, nothrow);
}

// g++ cannot tell that these belong with the operator new above.
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"
#endif
void operator delete(void* p) noexcept
{
  std::free(p);
}

void operator delete(void* p, std::size_t) noexcept
{
  std::free(p);
}

void operator delete[](void* p) noexcept
{
  std::free(p);
}

void operator delete[](void* p, std::size_t) noexcept
{
  std::free(p);
}

void operator delete(void* p, const std::nothrow_t&) noexcept
{
  std::free(p);
}

void operator delete[](void* p, const std::nothrow_t&) noexcept
{
  std::free(p);
}
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic pop
#endif

namespace {

const std::string bankPath = GBE_GAME_DIR "/Numbers.fsb";

// The sound layer runs in this process: the device it opens is the one these name.
void UseDevice(const std::string& config, const std::string& device)
{
  setenv("ALSA_CONFIG_PATH", config.c_str(), 1);
  setenv("AUDIODEV", device.c_str(), 1);
}

// Every clip handed to ALSA's file device, whole: what the layer gave it, sample for sample.
std::string PlaySentenceToAFile(const std::vector<int>& words, const Heard& expected)
{
  AlsaFolder alsa;
  if (alsa.dir.empty())
    return "no folder under /tmp";
  const std::string file = alsa.Path("sentence.raw");
  WriteAlsaConfig(alsa, FilePcm("recorded", file));
  UseDevice(alsa.config, "recorded");
  if (std::string why = PlaySentenceHere(bankPath, words, std::chrono::seconds(10)); !why.empty())
    return why;
  return CheckHeardInOrder(FileDeviceRecording(file), {expected});
}

INSTANTIATE_TEST_SUITE_P(, RecordedSoundLayer,
                         testing::Values(SoundBackend{.name = "FileDevice",
                                                      .bankPath = bankPath,
                                                      .missing = [] { return std::string(); },
                                                      .playSentence = PlaySentenceToAFile}),
                         BackendName);

// This process's own layer, on the silent device. A bank it refuses is harmless besides: played
// anyway, it plays nothing.
std::string AnswerHere(const std::string& command, const std::string& dir, const std::string& file)
{
  UseDevice(nullAlsaConfig, "null");
  if (!FSOUND_Init(22050, 1, 0))
    return "the sound layer did not start";
  const std::string path = dir + "/" + file;
  std::string answer;
  if (command == "open") {
    FSOUND_STREAM* stream = FSOUND_Stream_Open(path.c_str(), 0, 0, 0);
    answer = stream ? "accepted" : "refused";
    if (!stream) {
      FSOUND_Stream_SetSubStream(stream, 0);
      FSOUND_Stream_Play(0, stream);
      if (FSOUND_IsPlaying(0))
        answer = "refused, and yet playing";
    }
  } else {
    answer = FSOUND_Sample_Load(0, path.c_str(), 0, 0, 0) ? "accepted" : "refused";
  }
  FSOUND_Close();
  return answer;
}

INSTANTIATE_TEST_SUITE_P(, SoundLayerFiles,
                         testing::Values(SoundLayer{
                             .name = "NullDevice", .gameDir = GBE_GAME_DIR, .answer = AnswerHere}),
                         LayerName);

bool DeviceOpen()
{
  return DeviceHeld();
}

bool DeviceClosesWithin(std::chrono::milliseconds limit)
{
  return WaitFor([] { return !DeviceOpen(); }, limit);
}

// A two-word number is joined once and kept: each said again, after another that shares its
// first word or its second, must still be its own two words, sample for sample.
TEST(SoundLayer, EachTwoWordNumberIsItsOwnWordsEveryTimeItIsSaid)
{
  AlsaFolder alsa;
  ASSERT_FALSE(alsa.dir.empty()) << "no folder under /tmp";
  const std::string file = alsa.Path("sentences.raw");
  WriteAlsaConfig(alsa, FilePcm("recorded", file));
  UseDevice(alsa.config, "recorded");
  ASSERT_TRUE(FSOUND_Init(22050, 1, 0));
  FSOUND_STREAM* stream = FSOUND_Stream_Open(bankPath.c_str(), 0, 0, 0);
  ASSERT_NE(stream, nullptr);
  struct Said {
    const char* name;
    int words[2];
  };
  const Said numbers[] = {{"twenty one", {19, 0}},
                          {"twenty five", {19, 4}},
                          {"twenty one again", {19, 0}},
                          {"thirty one", {20, 0}},
                          {"twenty five again", {19, 4}}};
  std::vector<Heard> expected;
  for (const Said& n : numbers) {
    FSOUND_Stream_SetSubStreamSentence(stream, n.words, 2);
    FSOUND_Stream_Play(0, stream);
    ASSERT_TRUE(WaitUntilSilent()) << n.name << ": still playing after 10 s";
    Samples joined = BankWord(bankPath, n.words[0]);
    Samples second = BankWord(bankPath, n.words[1]);
    joined.insert(joined.end(), second.begin(), second.end());
    expected.push_back({n.name, joined, true});
  }
  FSOUND_Close();
  EXPECT_EQ(CheckHeardInOrder(FileDeviceRecording(file), expected), "");
}

// On a device that plays in real time, as a card does: ALSA's pulse plug-in at a private server.
TEST(SoundLayer, TheDeviceClosesWhileNothingPlaysAndTheNextSoundOpensIt)
{
  if (std::string missing = MissingPrograms(ServerKind::PulseAudio); !missing.empty())
    GTEST_SKIP() << "not installed: " << missing;
  std::string why;
  auto server = StartServer(ServerKind::PulseAudio, why);
  ASSERT_TRUE(server) << why;
  for (const auto& [name, value] : server->clientEnv)
    setenv(name.c_str(), value.c_str(), 1);
  AlsaFolder alsa;
  WriteAlsaConfig(alsa, PulsePcm("paced", server->socket));
  UseDevice(alsa.config, "paced");
  ASSERT_TRUE(FSOUND_Init(22050, 1, 0));
  // Closed soon after the start when nothing plays.
  EXPECT_TRUE(DeviceClosesWithin(std::chrono::milliseconds(500)));
  FSOUND_STREAM* stream = FSOUND_Stream_Open(bankPath.c_str(), 0, 0, 0);
  ASSERT_NE(stream, nullptr);
  // Each played while the device is closed, each heard, and the device let go after each: a
  // word from the bank read while it was closed, a word from the bank already read, a two-word
  // sentence, and a cue loaded for the first time.
  const int twentyOne[2] = {19, 0};
  FSOUND_SAMPLE* cue = nullptr;
  struct Sound {
    const char* what;
    std::function<void()> play;
  };
  const Sound sounds[] = {
      {"a word of a bank read while closed",
       [&] {
         FSOUND_Stream_SetSubStream(stream, 0);
         FSOUND_Stream_Play(0, stream);
       }},
      {"a word of the bank already read",
       [&] {
         FSOUND_STREAM* again = FSOUND_Stream_Open(bankPath.c_str(), 0, 0, 0);
         EXPECT_EQ(again, stream);
         FSOUND_Stream_SetSubStream(again, 1);
         FSOUND_Stream_Play(0, again);
       }},
      {"a two-word sentence",
       [&] {
         FSOUND_Stream_SetSubStreamSentence(stream, twentyOne, 2);
         FSOUND_Stream_Play(0, stream);
       }},
      {"a cue loaded while closed",
       [&] {
         cue = FSOUND_Sample_Load(0, GBE_GAME_DIR "/TooLow.wav", 0, 0, 0);
         ASSERT_NE(cue, nullptr);
         FSOUND_PlaySound(0, cue);
       }},
  };
  for (const Sound& sound : sounds) {
    sound.play();
    ASSERT_FALSE(HasFatalFailure()) << sound.what;
    EXPECT_TRUE(FSOUND_IsPlaying(0)) << sound.what;
    ASSERT_TRUE(WaitUntilSilent()) << sound.what << ": still playing after 10 s";
    ASSERT_TRUE(DeviceClosesWithin(std::chrono::milliseconds(500))) << sound.what;
  }

  // A long sound cut off early lets the device go soon after the end of what cut it off, not
  // at its own end: the intro is seven seconds long.
  FSOUND_PlaySound(0, FSOUND_Sample_Load(0, GBE_GAME_DIR "/Intro.wav", 0, 0, 0));
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  EXPECT_TRUE(DeviceOpen());
  FSOUND_Stream_SetSubStream(stream, 1);
  FSOUND_Stream_Play(0, stream);
  EXPECT_TRUE(DeviceClosesWithin(std::chrono::milliseconds(1000)));
  FSOUND_PlaySound(0, cue);

  // A sound that cuts off another keeps the device open until the later one has ended: here
  // past the end of the first cue (0.82 s), well before that of the second (0.3 + 0.84 s).
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  FSOUND_PlaySound(0, FSOUND_Sample_Load(0, GBE_GAME_DIR "/TooHigh.wav", 0, 0, 0));
  std::this_thread::sleep_for(std::chrono::milliseconds(700));
  EXPECT_TRUE(FSOUND_IsPlaying(0));
  EXPECT_TRUE(DeviceOpen());
  FSOUND_Close();
  EXPECT_FALSE(DeviceOpen());
}

TEST(SoundLayer, WithoutADeviceEveryCallIsANoOp)
{
  UseDevice(nullAlsaConfig, "no-such-device");
  FSOUND_Init(22050, 1, 0);
  FSOUND_STREAM* stream = FSOUND_Stream_Open(bankPath.c_str(), 0, 0, 0);
  FSOUND_Stream_SetSubStream(stream, 0);
  FSOUND_Stream_Play(0, stream);
  FSOUND_PlaySound(0, FSOUND_Sample_Load(0, GBE_GAME_DIR "/Intro.wav", 0, 0, 0));
  // The device is looked for on a thread of its own; once it is known to be missing, nothing
  // is playing, long before the intro's own length is up.
  EXPECT_TRUE(WaitUntilSilent(std::chrono::seconds(2))) << "still playing after 2 s";
  EXPECT_FALSE(DeviceOpen());
  FSOUND_Close();
}

// A bank can claim no more sound than the game could ever play: refused before its words are
// converted, so that a hostile one costs the game no wait and no memory. The shapes the format
// allows that cost the most, at the edges of its bounds.
TEST(SoundLayer, ABankOfMoreSoundThanTheGamePlaysIsRefusedBeforeItIsDecoded)
{
  const auto second = [](std::uint32_t rate, double seconds) {
    return EightBitWav(rate, static_cast<std::size_t>(rate * seconds));
  };
  struct Case {
    const char* what;
    Bytes bank;
    std::optional<BankRefusal> why; // nothing: accepted
    std::size_t words;              // when accepted
  };
  constexpr BankRefusal together{Reason::wordsTooLongTogether, 0};
  const Case cases[] = {
      {"one 16 MiB word listed 1024 times", OverlappingBank(bankMaxEntries),
       BankRefusal{Reason::damaged, 0}, 0},
      {"one 16 MiB word", OverlappingBank(1), BankRefusal{Reason::tooLong, 1}, 0},
      {"1024 words just over the longest", BankOf(bankMaxEntries, second(4000, 4.01)),
       BankRefusal{Reason::tooLong, 1}, 0},
      // Each word passes; 12 of them are more than the whole bank may hold.
      {"1024 words just under the longest", BankOf(bankMaxEntries, second(4000, 3.9)), together, 0},
      {"the game's 23 words, as long as the bank may hold", BankOf(23, second(4000, 2)),
       std::nullopt, 23},
      {"one word more", BankOf(24, second(4000, 2)), together, 0},
      // Converting from 192 kHz reads every frame: a second of it is nearly nine of the game's.
      {"six seconds at 192 kHz", BankOf(6, second(192000, 1)), together, 0},
      {"five seconds at 192 kHz", BankOf(5, second(192000, 1)), std::nullopt, 5},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    ASSERT_LE(c.bank.size(), bankMaxBytes);
    BankRefusal why{noReasonGiven, 0};
    auto words = DecodeBank(c.bank, 22050, why);
    if (c.why) {
      EXPECT_FALSE(words);
      EXPECT_EQ(why.reason, c.why->reason);
      EXPECT_EQ(why.word, c.why->word);
    } else {
      ASSERT_TRUE(words) << testing::PrintToString(why.reason) << " in word " << why.word;
      EXPECT_EQ(words->size(), c.words);
    }
  }
}

// Running out of memory while a bank is read is one more reason to refuse it, named like the
// others: the game plays on in silence rather than aborting with the terminal left raw.
TEST(SoundLayer, ABankThereIsNoMemoryForIsRefusedNotAnAbort)
{
  TempFolder temp("no-memory");
  ASSERT_FALSE(temp.path.empty());
  const std::string path = (temp.path / "Numbers.fsb").string();
  Bytes bank = BankOf(23, EightBitWav(22050, 44100));
  ASSERT_TRUE(WriteBytes(path, bank));
  UseDevice(nullAlsaConfig, "null");
  ASSERT_TRUE(FSOUND_Init(22050, 1, 0));
  int errors[2];
  ASSERT_EQ(pipe(errors), 0);
  int savedStderr = dup(STDERR_FILENO);
  dup2(errors[1], STDERR_FILENO);
  close(errors[1]);
  refuseLargeAllocations = true;
  FSOUND_STREAM* stream = FSOUND_Stream_Open(path.c_str(), 0, 0, 0);
  refuseLargeAllocations = false;
  dup2(savedStderr, STDERR_FILENO);
  close(savedStderr);
  FSOUND_Close();
  std::string said(4096, '\0');
  ssize_t n = read(errors[0], said.data(), said.size());
  said.resize(n > 0 ? static_cast<std::size_t>(n) : 0);
  close(errors[0]);
  EXPECT_FALSE(stream);
  EXPECT_EQ(said, "guess-by-ear: " + path +
                      " cannot be used (it is too large for the free memory); numbers will not "
                      "be spoken\n");
}

} // namespace
