// The sound core: the game's sound operations on top of a thin device. What is the game's own
// lives here and is the same on every platform: the cues and the bank read, checked and decoded
// once, two-word sentences joined without a gap, and what channel 0 plays and until when.
#include "audio/core/fsound.h"

#include "audio/core/device.h"
#include "audio/core/fsound_internal.h"
#include "audio/core/pcm_convert.h"
#include "audio/formats/bank.h"
#include "audio/formats/file.h"
#include "audio/formats/wav.h"
#include "messages/messages.h"
#include "messages/tell.h"

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <limits>
#include <map>
#include <new>
#include <string>
#include <utility>
#include <vector>

struct FSOUND_SAMPLE {
  std::string name;
  Clip clip;
};

struct FSOUND_STREAM {
  std::string name;
  std::vector<Clip> words;
  int first = -1;
  int second = -1;
  // Each two-word sentence, joined the first time it is said and kept beside its words: a
  // number said again costs no more than a word of its own. Only the game's 36 are ever asked.
  std::map<std::pair<int, int>, Clip> sentences;
};

namespace {

constexpr std::size_t cueMaxBytes = 16u << 20;
// How long the start waits to learn whether the device opened: at a server or a card that
// answers, the outcome comes in a few milliseconds; a slower one's is told when it comes.
constexpr auto deviceStartWait = std::chrono::milliseconds(500);

bool soundUp = false;
bool closeRegistered = false;
int deviceRate = 0;

// The cues and the bank are few and fixed, so each is kept once loaded. The device holds its
// own reference to what it plays, so these may go at any time.
std::vector<FSOUND_SAMPLE*> samples;
FSOUND_STREAM* bank = nullptr;

// Files refused once are neither read nor named again, even after the device is closed.
std::vector<std::string> refused;
struct Refusal {
  std::string name;
  BankRefusal why; // a cue's word is always 0
  bool bank;
};
// While the game's files are loaded together, their refusals wait here to be told in one go.
bool gathering = false;
std::vector<Refusal> gathered;

// Channel 0: the sound started last. Whether it still sounds, the device alone says, a stalled
// one's too.
std::uint64_t channelId = 0;

void Play(const Clip& clip)
{
  if (!clip || clip->empty())
    return;
  ++channelId;
  DeviceStart(clip, channelId);
}

Clip Decode(std::span<const std::uint8_t> file, double maxSeconds, Reason& why)
{
  std::optional<Pcm> pcm = DecodeCue(file, deviceRate, maxSeconds, &why);
  if (!pcm)
    return nullptr;
  return std::make_shared<const Pcm>(std::move(*pcm));
}

bool Refused(const char* name)
{
  return std::find(refused.begin(), refused.end(), name) != refused.end();
}

// What a reader said of a whole file, or of one word in the bank, as the player is told it.
std::string Why(BankRefusal why)
{
  std::string words = Translate(ReasonWords(why.reason));
  if (why.reason == Reason::wordsTooLongTogether)
    return words;
  if (why.word == 0)
    return Fill(Translate("it is %s"), {words});
  return Fill(Translate("its word %s is %s"), {std::to_string(why.word), words});
}

// Whole sentences, each a message of its own, so that every language can say it its own way.
std::string Sentence(const Refusal& r)
{
  if (r.why.reason == Reason::missing)
    return Fill(r.bank ? Translate("%s is missing; numbers will not be spoken")
                       : Translate("%s is missing; that sound will not be played"),
                {r.name});
  return Fill(r.bank ? Translate("%s cannot be used (%s); numbers will not be spoken")
                     : Translate("%s cannot be used (%s); that sound will not be played"),
              {r.name, Why(r.why)});
}

void Refuse(const char* name, BankRefusal why, bool isBank)
{
  refused.emplace_back(name);
  Refusal r{name, why, isBank};
  if (gathering)
    gathered.push_back(std::move(r));
  else
    TellPlayer(Sentence(r));
}

// Every one of the game's files missing most likely means it was started in the wrong folder:
// one line says so and names what it looked for. A file missing or damaged among others that are
// there is a fault of its own, with its own consequence, and gets a line of its own.
void TellGathered(std::size_t asked)
{
  bool noneHere = asked > 1 && gathered.size() == asked &&
                  std::all_of(gathered.begin(), gathered.end(),
                              [](const Refusal& r) { return r.why.reason == Reason::missing; });
  if (noneHere) {
    std::string names;
    for (const Refusal& r : gathered)
      names += (names.empty() ? "" : ", ") + r.name;
    TellPlayer(Fill(Translate("no sound files here (%s); playing on in text"), {names}));
  } else {
    for (const Refusal& r : gathered)
      TellPlayer(Sentence(r));
  }
  gathered.clear();
}

void FreeLoaded()
{
  for (FSOUND_SAMPLE* s : samples)
    delete s;
  samples.clear();
  delete bank;
  bank = nullptr;
}

} // namespace

std::optional<Pcm> DecodeWav(std::span<const std::uint8_t> file, int rate, Reason* why)
{
  return DecodeCue(file, rate, std::numeric_limits<double>::infinity(), why);
}

std::optional<Pcm> DecodeCue(std::span<const std::uint8_t> file, int rate, double maxSeconds,
                             Reason* why)
{
  std::optional<WavSound> wav = ParseWav(file, why);
  if (!wav)
    return std::nullopt;
  // Judged from the header, so that refusing a cue costs nothing. Above cueRateForLength a cue
  // is bounded by its frames rather than its seconds: converting them down is the work, and a
  // few seconds at 192 kHz cost as much as a minute at the game's rate.
  double frames = static_cast<double>(Frames(*wav));
  if (frames > maxSeconds * std::min(wav->rate, cueRateForLength)) {
    if (why)
      *why = Reason::tooLong;
    return std::nullopt;
  }
  return ToDeviceSamples(*wav, rate);
}

std::optional<std::vector<Clip>> DecodeBank(std::span<const std::uint8_t> bytes, int rate,
                                            BankRefusal& why)
{
  // A reader that failed without saying why is taken at its word that the bank is bad.
  Reason reason = Reason::damaged;
  auto entries = ParseBank(bytes, &reason);
  if (!entries) {
    why = {reason, 0};
    return std::nullopt;
  }
  std::vector<Clip> words;
  // Seconds at the device's rate, or at a word's own rate where that is higher.
  double work = 0;
  for (auto entry : *entries) {
    // Counted from one, as whoever made the bank counts its words.
    std::size_t word = words.size() + 1;
    std::optional<WavSound> wav = ParseWav(entry, &reason);
    // One bad word means the bank cannot be trusted: stay silent for every number.
    if (!wav) {
      why = {reason, word};
      return std::nullopt;
    }
    auto frames = static_cast<double>(Frames(*wav));
    double seconds = frames / wav->rate;
    work += frames / std::min(wav->rate, rate);
    if (seconds > bankWordMaxSeconds) {
      why = {Reason::tooLong, word};
      return std::nullopt;
    }
    // Judged before a word is converted, so that the refusal itself costs nothing.
    if (work > bankMaxSeconds) {
      why = {Reason::wordsTooLongTogether, 0};
      return std::nullopt;
    }
    words.push_back(std::make_shared<const Pcm>(ToDeviceSamples(*wav, rate)));
  }
  return words;
}

bool FSOUND_Init(int mixRate, int, unsigned)
{
  if (soundUp)
    return true;
  if (mixRate <= 0 || !DeviceInit(mixRate))
    return false;
  // Whether there is sound is said first in the opening, before the files and the game's own
  // text, rather than whenever the device thread learns it.
  DeviceTellStart(deviceStartWait);
  deviceRate = mixRate;
  soundUp = true;
  if (!closeRegistered) {
    // The win and quit endings leave through exit(): the device lets go of what it plays
    // before the process goes.
    std::atexit(FSOUND_Close);
    closeRegistered = true;
  }
  return true;
}

void FSOUND_Close()
{
  if (!soundUp)
    return;
  DeviceClose();
  FreeLoaded();
  // A device opened again starts counting its clips afresh.
  channelId = 0;
  soundUp = false;
}

namespace {

FSOUND_SAMPLE* LoadCue(const char* name, double maxSeconds)
{
  if (!soundUp || !name)
    return nullptr;
  for (FSOUND_SAMPLE* s : samples)
    if (s->name == name)
      return s;
  if (Refused(name))
    return nullptr;
  Reason why = Reason::damaged;
  Clip clip;
  try {
    std::vector<std::uint8_t> bytes;
    if (ReadWholeFile(name, cueMaxBytes, bytes, &why))
      clip = Decode(bytes, maxSeconds, why);
  } catch (const std::bad_alloc&) {
    clip = nullptr;
    why = Reason::tooLargeForMemory;
  }
  if (!clip) {
    Refuse(name, {why, 0}, false);
    return nullptr;
  }
  samples.push_back(new FSOUND_SAMPLE{name, std::move(clip)});
  return samples.back();
}

} // namespace

FSOUND_SAMPLE* FSOUND_Sample_Load(int, const char* name, unsigned, int, int)
{
  return LoadCue(name, cueMaxSeconds);
}

int FSOUND_PlaySound(int channel, FSOUND_SAMPLE* sample)
{
  if (!soundUp || channel != 0 || !sample)
    return -1;
  Play(sample->clip);
  return 0;
}

bool FSOUND_IsPlaying(int channel)
{
  return soundUp && channel == 0 && channelId != 0 && !DeviceFinished(channelId);
}

FSOUND_STREAM* FSOUND_Stream_Open(const char* name, unsigned, int, int)
{
  if (!soundUp || !name)
    return nullptr;
  if (bank && bank->name == name) {
    bank->first = bank->second = -1;
    return bank;
  }
  if (Refused(name))
    return nullptr;
  std::optional<std::vector<Clip>> words;
  BankRefusal whyNot;
  try {
    std::vector<std::uint8_t> bytes;
    if (ReadWholeFile(name, bankMaxBytes, bytes, &whyNot.reason))
      words = DecodeBank(bytes, deviceRate, whyNot);
  } catch (const std::bad_alloc&) {
    words.reset();
    whyNot = {Reason::tooLargeForMemory, 0};
  }
  if (!words) {
    Refuse(name, whyNot, true);
    return nullptr;
  }
  delete bank;
  bank = new FSOUND_STREAM{name, std::move(*words), -1, -1, {}};
  return bank;
}

bool FSOUND_Stream_SetSubStream(FSOUND_STREAM* stream, int index)
{
  if (!stream)
    return false;
  stream->first = index;
  stream->second = -1;
  return true;
}

bool FSOUND_Stream_SetSubStreamSentence(FSOUND_STREAM* stream, const int* list, int count)
{
  if (!stream || !list || count != 2)
    return false;
  stream->first = list[0];
  stream->second = list[1];
  return true;
}

int FSOUND_Stream_Play(int channel, FSOUND_STREAM* stream)
{
  if (!soundUp || channel != 0 || !stream)
    return -1;
  auto word = [stream](int index) -> const Clip* {
    if (index < 0 || static_cast<std::size_t>(index) >= stream->words.size())
      return nullptr;
    return &stream->words[static_cast<std::size_t>(index)];
  };
  const Clip* a = word(stream->first);
  if (!a)
    return -1;
  if (stream->second == -1) {
    Play(*a);
    return 0;
  }
  const Clip* b = word(stream->second);
  if (!b)
    return -1;
  // One clip, so that the device plays the second word straight after the first.
  Clip& joined = stream->sentences[{stream->first, stream->second}];
  if (!joined) {
    auto both = std::make_shared<Pcm>();
    both->reserve((*a)->size() + (*b)->size());
    both->insert(both->end(), (*a)->begin(), (*a)->end());
    both->insert(both->end(), (*b)->begin(), (*b)->end());
    joined = std::move(both);
  }
  Play(joined);
  return 0;
}

void LoadSoundFiles(std::initializer_list<CueFile> cues, const char* bankName)
{
  if (!soundUp)
    return;
  gathering = true;
  for (const CueFile& cue : cues)
    LoadCue(cue.name, cue.maxSeconds);
  FSOUND_Stream_Open(bankName, 0, 0, 0);
  gathering = false;
  TellGathered(cues.size() + 1);
}
