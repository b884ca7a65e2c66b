// The device through alsa-lib, for machines without a sound server: a console with a screen
// reader, most often. The PCM is opened non-blocking, so nothing here ever waits in the driver:
// each call hands the device as much of the clip as it takes now, and says when to come back
// for the rest. A new sound drops what the device still holds and starts from a clean buffer,
// with the old sound's fade mixed under its first milliseconds: the frame the device plays at the
// cut is known from snd_pcm_delay, so the fade goes on from there sample for sample, and nothing
// has to be rewound (a `plug` that converts can rewind nothing) or kept short ahead. A card that
// runs at another rate than the game's is fed at its own, converted frame by frame as it is fed
// (pcm_convert's FrameAtRate), rather than by alsa-lib's own converter: that one starts from
// silence again at every restart, which would put a step of its own at each cut, ahead of the
// fade.
// A clip's end is padded with silence to a whole period: a `plug` that converts the rate for
// the card (every card behind dmix) passes on whole periods only, and would keep the last part
// of a clip to itself until the stream is drained.
// Between sounds the PCM is closed, so that an idle game holds no device that only one program
// can open (a card without a mixer) and keeps no plug-in's threads (the pulse plug-in's) alive.
#include "audio/core/pcm_convert.h"
#include "audio/linux/driver.h"

#include <alsa/asoundlib.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <numbers>
#include <string>

namespace {

using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

// Long enough that a busy machine never lets the device run dry in the middle of a word, and
// that a long cue needs few wake-ups; a new sound drops it all, so it is never heard late.
constexpr unsigned bufferMicroseconds = 500000;
constexpr unsigned periodMicroseconds = 50000;
// Past the moment the device should have played everything, the time to look whether it has.
constexpr auto lookAfterEnd = 5ms;
// The device is fed again at the latest when this much of what it holds is left, and never
// sooner than this after the last feed, however little it took.
constexpr auto feedMargin = 5ms;

// A sound cut off by the next fades out over this long rather than stopping dead, which would be
// a click. Every word and cue starts with a quieter lead-in than this long, which the fade is
// mixed under; longer, and the old word would be heard over the new one.
constexpr unsigned fadeMicroseconds = 3000;

// The device thread's alone. The two with destructors are never destroyed: a device thread
// stuck in a plug-in (the pulse plug-in waiting on a frozen server) may still touch them after
// static destruction, at the end of the process.
snd_pcm_t* pcm = nullptr;
int deviceRate = 0; // the game's, which every clip is at
int cardRate = 0;   // the device's own, which it is fed at
snd_pcm_uframes_t bufferFrames = 0;
snd_pcm_uframes_t periodFrames = 0;
Clip& clip = *new Clip;
// Counted in the device's frames, at its rate, from here on.
std::size_t clipFrames = 0; // the clip's
std::size_t written = 0;    // of the clip, and then of silence, handed to the device
std::size_t padded = 0;     // the clip's frames and the silence after them, whole periods
Pcm& head = *new Pcm;       // the clip's first frames, with the fade of the sound it cut under them
Pcm& scratch = *new Pcm;    // what is handed to the device next
std::string& failure = *new std::string;            // why the device went away, once it has
DeviceReason failureReason = DeviceReason::library; // and the game's own word for it
bool finished = true;

// alsa-lib reports every failure on standard error itself, eight lines on a machine without a
// card; the game says once, in its own words, that there is no sound.
void Quiet(const char*, int, const char*, int, const char*, ...) {}

// ALSA's own names: `default`, `hw:1`, `null`, or a device the player has defined, as other
// sound programs take it.
const char* DeviceName()
{
  const char* name = std::getenv("AUDIODEV");
  return name && *name ? name : "default";
}

void CloseDevice()
{
  if (pcm)
    snd_pcm_close(pcm);
  pcm = nullptr;
}

// The step the card refused, in the game's words, and what alsa-lib said of it.
bool Refused(DeviceReason step, int err, DeviceFault& why)
{
  why = {step, snd_strerror(err)};
  CloseDevice();
  return false;
}

// One check per step, each naming what the card refused: "Invalid argument" says nothing of
// whether it was the rate, the channels or the sample format.
bool Configure(DeviceFault& why)
{
  snd_pcm_hw_params_t* hw;
  snd_pcm_hw_params_alloca(&hw);
  unsigned rate = static_cast<unsigned>(deviceRate);
  unsigned bufferTime = bufferMicroseconds;
  unsigned periodTime = periodMicroseconds;
  int err = snd_pcm_hw_params_any(pcm, hw);
  if (err < 0)
    return Refused(DeviceReason::cardNoSettings, err, why);
  // A card that cannot take the game's rate is converted by alsa-lib, not refused.
  if ((err = snd_pcm_hw_params_set_rate_resample(pcm, hw, 1)) < 0)
    return Refused(DeviceReason::cardRate, err, why);
  if ((err = snd_pcm_hw_params_set_access(pcm, hw, SND_PCM_ACCESS_RW_INTERLEAVED)) < 0)
    return Refused(DeviceReason::cardAccess, err, why);
  if ((err = snd_pcm_hw_params_set_format(pcm, hw, SND_PCM_FORMAT_S16)) < 0)
    return Refused(DeviceReason::cardSampleFormat, err, why);
  if ((err = snd_pcm_hw_params_set_channels(pcm, hw, 1)) < 0)
    return Refused(DeviceReason::cardChannels, err, why);
  if ((err = snd_pcm_hw_params_set_rate(pcm, hw, rate, 0)) < 0)
    return Refused(DeviceReason::cardRate, err, why);
  // Where alsa-lib would convert, the card's own rate instead, converted here.
  snd_pcm_hw_params_t* own;
  snd_pcm_hw_params_alloca(&own);
  unsigned ownRate = rate;
  if (snd_pcm_hw_params_any(pcm, own) >= 0 &&
      snd_pcm_hw_params_set_rate_resample(pcm, own, 0) >= 0 &&
      snd_pcm_hw_params_set_access(pcm, own, SND_PCM_ACCESS_RW_INTERLEAVED) >= 0 &&
      snd_pcm_hw_params_set_format(pcm, own, SND_PCM_FORMAT_S16) >= 0 &&
      snd_pcm_hw_params_set_channels(pcm, own, 1) >= 0 &&
      snd_pcm_hw_params_set_rate_near(pcm, own, &ownRate, nullptr) >= 0 && ownRate != rate)
    snd_pcm_hw_params_copy(hw, own);
  else
    ownRate = rate;
  cardRate = static_cast<int>(ownRate);
  if ((err = snd_pcm_hw_params_set_buffer_time_near(pcm, hw, &bufferTime, nullptr)) < 0)
    return Refused(DeviceReason::cardBufferSize, err, why);
  if ((err = snd_pcm_hw_params_set_period_time_near(pcm, hw, &periodTime, nullptr)) < 0)
    return Refused(DeviceReason::cardPeriodSize, err, why);
  if ((err = snd_pcm_hw_params(pcm, hw)) < 0)
    return Refused(DeviceReason::cardSettings, err, why);
  if ((err = snd_pcm_hw_params_get_buffer_size(hw, &bufferFrames)) < 0)
    return Refused(DeviceReason::cardBufferSize, err, why);
  if ((err = snd_pcm_hw_params_get_period_size(hw, &periodFrames, nullptr)) < 0)
    return Refused(DeviceReason::cardPeriodSize, err, why);
  periodFrames = std::max<snd_pcm_uframes_t>(periodFrames, 1);

  snd_pcm_sw_params_t* sw;
  snd_pcm_sw_params_alloca(&sw);
  snd_pcm_uframes_t boundary = 0;
  if ((err = snd_pcm_sw_params_current(pcm, sw)) < 0)
    return Refused(DeviceReason::cardPlaybackSettings, err, why);
  if ((err = snd_pcm_sw_params_get_boundary(sw, &boundary)) < 0)
    return Refused(DeviceReason::cardPlaybackSettings, err, why);
  // Playing starts with the first frame written; a word shorter than the buffer would
  // otherwise never start.
  if ((err = snd_pcm_sw_params_set_start_threshold(pcm, sw, 1)) < 0)
    return Refused(DeviceReason::cardStartThreshold, err, why);
  // What has been played is overwritten with silence, so that a card that reads on past the
  // clip's end, before it notices it has run dry, plays nothing rather than an old word.
  if ((err = snd_pcm_sw_params_set_silence_threshold(pcm, sw, 0)) < 0)
    return Refused(DeviceReason::cardSilence, err, why);
  if ((err = snd_pcm_sw_params_set_silence_size(pcm, sw, boundary)) < 0)
    return Refused(DeviceReason::cardSilence, err, why);
  if ((err = snd_pcm_sw_params(pcm, sw)) < 0)
    return Refused(DeviceReason::cardPlaybackSettings, err, why);
  return true;
}

bool OpenDevice(DeviceFault& why)
{
  snd_lib_error_set_handler(Quiet);
  failure.clear();
  failureReason = DeviceReason::library;
  // Non-blocking, for the open too: a card another program holds is refused at once rather
  // than waited for.
  int err = snd_pcm_open(&pcm, DeviceName(), SND_PCM_STREAM_PLAYBACK, SND_PCM_NONBLOCK);
  if (err < 0) {
    pcm = nullptr;
    // No configuration and no card by that name: the player named one that is not there.
    why = {err == -ENOENT ? DeviceReason::noSuchDevice : DeviceReason::library, snd_strerror(err)};
    return false;
  }
  return Configure(why);
}

// After an underrun (a machine too busy to feed it in time) or a suspend, the device is made
// ready again and the clip goes on; anything else means it is gone.
bool Recover(int err)
{
  if (err == -EPIPE || err == -ESTRPIPE) {
    if (err == -ESTRPIPE && snd_pcm_resume(pcm) == 0)
      return true;
    if (snd_pcm_prepare(pcm) == 0)
      return true;
  }
  failure = snd_strerror(err);
  return false;
}

// The clip's frame at the card's rate.
std::int16_t FrameAt(const Pcm& sound, std::size_t frame)
{
  return FrameAtRate(sound, frame, deviceRate, cardRate);
}

std::size_t FramesOf(const Pcm& sound)
{
  return FramesAtRate(sound.size(), deviceRate, cardRate);
}

// Hands over as much of the clip, and of the silence after it, as the device takes now.
void Write()
{
  while (pcm && clip && failure.empty() && written < padded) {
    snd_pcm_sframes_t avail = snd_pcm_avail_update(pcm);
    if (avail < 0) {
      if (!Recover(static_cast<int>(avail)))
        return;
      continue;
    }
    if (avail == 0)
      return;
    auto n = std::min(static_cast<std::size_t>(avail), padded - written);
    scratch.resize(n);
    for (std::size_t i = 0; i < n; ++i) {
      std::size_t f = written + i;
      std::int16_t silent = 0;
      scratch[i] = f < head.size() ? head[f] : f < clipFrames ? FrameAt(*clip, f) : silent;
    }
    snd_pcm_sframes_t done = snd_pcm_writei(pcm, scratch.data(), n);
    if (done == -EAGAIN)
      return;
    if (done < 0) {
      if (!Recover(static_cast<int>(done)))
        return;
      continue;
    }
    written += static_cast<std::size_t>(done);
  }
}

std::chrono::microseconds FramesTime(snd_pcm_sframes_t frames)
{
  return std::chrono::microseconds(std::max<snd_pcm_sframes_t>(frames, 0) * 1000000 / cardRate);
}

// Frames the device still holds to play; all of them once it has stopped short of the end.
snd_pcm_sframes_t Queued()
{
  snd_pcm_sframes_t delay = 0;
  if (snd_pcm_delay(pcm, &delay) < 0)
    return 0;
  return delay;
}

// Frames of the clip the device has played: what it was handed less what it still holds.
std::size_t PlayedFrames()
{
  if (!pcm || !clip)
    return 0;
  snd_pcm_state_t state = snd_pcm_state(pcm);
  // Stopped for want of more: everything written has been played.
  if (state == SND_PCM_STATE_XRUN || state == SND_PCM_STATE_SETUP)
    return std::min(written, clipFrames);
  auto queued = static_cast<std::size_t>(std::max<snd_pcm_sframes_t>(Queued(), 0));
  return std::min(written - std::min(written, queued), clipFrames);
}

// Heard to its end once the clip's own frames are played; the silence after them goes on
// through the converters while the device is still held, until its release.
bool PlayedOut()
{
  if (!pcm || !clip || written < padded || !failure.empty())
    return !failure.empty();
  return PlayedFrames() >= clipFrames;
}

// The next clip's first frames with the rest of the sound that plays now mixed under them,
// fading out, from the frame the device plays now: the device goes on from there without a step.
void MixFade(const Clip& next)
{
  head.clear();
  if (!pcm || !clip || written == 0)
    return;
  snd_pcm_state_t state = snd_pcm_state(pcm);
  if (state != SND_PCM_STATE_RUNNING && state != SND_PCM_STATE_PREPARED)
    return;
  std::size_t at = PlayedFrames();
  if (at >= clipFrames)
    return;
  auto fade = static_cast<std::size_t>(cardRate) * fadeMicroseconds / 1000000;
  std::size_t n = std::min({fade, clipFrames - at, FramesOf(*next)});
  head.resize(n);
  for (std::size_t i = 0; i < n; ++i) {
    // A raised cosine: no corner where it starts or ends.
    double gain = 0.5 * (1 + std::cos(std::numbers::pi * (static_cast<double>(i) + 0.5) /
                                      static_cast<double>(fade)));
    double mixed = FrameAt(*next, i) + gain * FrameAt(*clip, at + i);
    head[i] = static_cast<std::int16_t>(std::lround(std::clamp(mixed, -32768.0, 32767.0)));
  }
}

bool Open(int rate, DeviceFault& why)
{
  CloseDevice();
  deviceRate = rate;
  clip = nullptr;
  finished = true;
  return OpenDevice(why);
}

bool Start(const Clip& next, DeviceFault& why)
{
  if (!pcm && !OpenDevice(why)) {
    head.clear();
    return false;
  }
  // Where the last sound is now, before whatever the device still holds of it goes at once.
  MixFade(next);
  snd_pcm_drop(pcm);
  int err = snd_pcm_prepare(pcm);
  if (err < 0) {
    failure = snd_strerror(err);
    why = {DeviceReason::library, failure};
    return false;
  }
  clip = next;
  written = 0;
  clipFrames = FramesOf(*clip);
  padded = (clipFrames + periodFrames - 1) / periodFrames * periodFrames;
  finished = false;
  Write();
  return true;
}

std::optional<Clock::time_point> Feed()
{
  if (!pcm || !clip || finished)
    return std::nullopt;
  Write();
  if (!failure.empty()) {
    // The device thread hears of it through Lost.
    DriverNoteChange();
    return std::nullopt;
  }
  // A converting plug passes a period on to the card only once the card has room for all of
  // it, and looks again only when asked: the periods it still holds go on from here.
  if (written == padded)
    snd_pcm_avail_update(pcm);
  auto now = Clock::now();
  snd_pcm_sframes_t queued = Queued();
  // Back when the clip's own end should have been played, not the silence after it, and in
  // the meantime once a period, for the periods the plug still holds.
  if (written == padded)
    return now +
           std::min(FramesTime(queued - static_cast<snd_pcm_sframes_t>(padded - clipFrames)),
                    FramesTime(static_cast<snd_pcm_sframes_t>(periodFrames))) +
           lookAfterEnd;
  // Back while a good half of the buffer is still to play, so that it never runs dry.
  auto half = static_cast<snd_pcm_sframes_t>(bufferFrames / 2);
  return now + std::max<std::chrono::microseconds>(FramesTime(queued - half), feedMargin);
}

bool Finished()
{
  if (!finished && PlayedOut()) {
    finished = true;
    clip = nullptr;
  }
  return finished;
}

bool Lost(DeviceFault& why)
{
  if (pcm && failure.empty() && snd_pcm_state(pcm) == SND_PCM_STATE_DISCONNECTED) {
    failure = snd_strerror(-ENODEV);
    failureReason = DeviceReason::wentAway;
  }
  if (failure.empty())
    return false;
  why = {failureReason, failure};
  return true;
}

void Idle()
{
  CloseDevice();
  clip = nullptr;
  head.clear();
}

bool Held()
{
  return pcm != nullptr;
}

std::uint64_t Played()
{
  return PlayedFrames();
}

void Close()
{
  CloseDevice();
  clip = nullptr;
  finished = true;
}

} // namespace

const Driver alsaDriver = {
    .open = Open,
    .start = Start,
    .finished = Finished,
    .lost = Lost,
    .idle = Idle,
    .held = Held,
    .close = Close,
    .feed = Feed,
    .played = Played,
};
