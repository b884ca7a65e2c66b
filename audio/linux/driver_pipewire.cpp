// The device as one stream of PipeWire's own, for a PipeWire that plays the machine's sound.
// PipeWire asks for each quantum as the graph plays it, and the stream's process callback fills
// it from the clip: the samples are made at the moment they go out, so a cut is decided where
// they are made. The sound cut off goes on sample for sample from where it was and fades out
// under the new one's first milliseconds, as at an ALSA card, and no position learnt from the
// server in a round trip can be stale by the time the fade is written (one that was, when the
// server read on before the write arrived, is why the pulse-protocol driver still cuts dead).
// The callback runs on PipeWire's real-time data thread, which takes nothing but a short lock
// of ours and never frees a clip; the thread loop's own thread hears the server's events and
// only takes note. Between sounds the stream is inactive, and costs nothing. Nothing here waits
// on the server but the bounded open.
#include "audio/linux/driver.h"

#include <pipewire/pipewire.h>
#include <spa/param/audio/format-utils.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <cerrno>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <mutex>
#include <numbers>
#include <string>

namespace {

using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

// A server that takes longer than this to answer at open is as good as none for a game.
constexpr std::int64_t openTimeoutNs = 1500 * SPA_NSEC_PER_MSEC;
// The quantum asked for while a sound plays: what PipeWire's pulse server asked for the
// pulse-protocol stream's 30 ms (a quarter of it), so that a key is heard as soon as it was
// there: at a desktop's 48 kHz a 256 quantum, 5.3 ms.
constexpr const char* nodeLatency = "165/22050";
// As long as the ALSA driver's fade, and for the same reason: under every word's quiet lead-in.
constexpr unsigned fadeMicroseconds = 3000;
// Past the moment a clip should have been heard to its end, the time to look whether it has;
// and never sooner than this between two looks at a stream that stands still.
constexpr auto lookAfterEnd = 5ms;
constexpr auto lookAtLeast = 20ms;

pw_thread_loop* loop = nullptr;
pw_context* context = nullptr;
pw_core* core = nullptr;
pw_registry* registry = nullptr;
pw_stream* stream = nullptr;
spa_hook coreListener;
spa_hook registryListener;
spa_hook streamListener;

// The thread loop's and the device thread's, under the loop's lock.
int rate = 0;
int syncSeq = -1;
bool synced = false;
bool sinkSeen = false; // a node that plays sound: a PipeWire that is the machine's sound server
bool active = false;
bool disconnecting = false;
std::atomic<bool> gone{false};
// Never destroyed: a loop left running by a device thread stuck at the end of the process may
// still touch it after static destruction.
DeviceFault& lostWhy = *new DeviceFault;

// The data thread's and the device thread's, under `mix`. The data thread sees the clips as
// bare pointers; the device thread holds them in `held`, and lets one go only once no pointer
// here is to it.
std::mutex& mix = *new std::mutex;
const Pcm* next = nullptr;    // started, not yet begun by the data thread
bool nextWaiting = false;     // `next` is to replace what plays (it may be null: silence)
const Pcm* playing = nullptr; // the clip started last, from its first frame once begun
std::size_t at = 0;           // its next frame to make
const Pcm* fading = nullptr;  // the one it cut off
std::size_t fadingAt = 0;
std::size_t faded = 0; // frames of the fade made so far
std::size_t fadeFrames = 1;
std::uint64_t delayFrames = 0; // what the graph holds between this stream and the sink's output
std::array<Clip, 3>& held = *new std::array<Clip, 3>;

// Where the graph's own clock says it is: frames the stream still has to be heard of.
std::uint64_t DelayFrames()
{
  pw_time time{};
  if (pw_stream_get_time_n(stream, &time, sizeof time) < 0 || time.rate.denom == 0 ||
      time.delay <= 0)
    return 0;
  auto ticks = static_cast<std::uint64_t>(time.delay);
  return ticks * time.rate.num * static_cast<std::uint64_t>(rate) / time.rate.denom;
}

std::int16_t SampleOf(const Pcm* clip, std::size_t frame)
{
  return clip && frame < clip->size() ? (*clip)[frame] : std::int16_t{0};
}

// One quantum, from what plays now and what it cut off, fading, mixed under it.
void Fill(std::int16_t* out, std::uint32_t frames)
{
  std::lock_guard guard(mix);
  if (nextWaiting) {
    // Cut off inside its sound: the rest fades out from the next frame it would have made.
    fading = playing && at < playing->size() ? playing : nullptr;
    fadingAt = at;
    faded = 0;
    playing = next;
    at = 0;
    next = nullptr;
    nextWaiting = false;
  }
  for (std::uint32_t i = 0; i < frames; ++i) {
    double sample = SampleOf(playing, at + i);
    if (fading && faded < fadeFrames) {
      // A raised cosine: no corner where it starts or ends.
      double gain = 0.5 * (1 + std::cos(std::numbers::pi * (static_cast<double>(faded) + 0.5) /
                                        static_cast<double>(fadeFrames)));
      sample += gain * SampleOf(fading, fadingAt + faded);
      ++faded;
    }
    out[i] = static_cast<std::int16_t>(std::lround(std::clamp(sample, -32768.0, 32767.0)));
  }
  at += frames;
  if (faded >= fadeFrames)
    fading = nullptr;
  delayFrames = DelayFrames();
}

void Process(void*)
{
  pw_buffer* buffer = pw_stream_dequeue_buffer(stream);
  if (!buffer)
    return;
  spa_data& data = buffer->buffer->datas[0];
  auto frames = static_cast<std::uint32_t>(data.maxsize / sizeof(std::int16_t));
  // The quantum's share, where the server says it: more would queue ahead and be heard late.
  if (buffer->requested > 0)
    frames = static_cast<std::uint32_t>(std::min<std::uint64_t>(frames, buffer->requested));
  if (data.data) {
    Fill(static_cast<std::int16_t*>(data.data), frames);
    data.chunk->offset = 0;
    data.chunk->stride = sizeof(std::int16_t);
    data.chunk->size = frames * static_cast<std::uint32_t>(sizeof(std::int16_t));
  }
  pw_stream_queue_buffer(stream, buffer);
}

void Signal()
{
  pw_thread_loop_signal(loop, false);
}

void Lose(DeviceReason reason, const char* library)
{
  if (!gone.exchange(true)) {
    lostWhy = {reason, library ? library : ""};
    DriverNoteChange();
  }
  Signal();
}

void CoreDone(void*, std::uint32_t id, int seq)
{
  if (id == PW_ID_CORE && seq == syncSeq) {
    synced = true;
    Signal();
  }
}

// The connection itself failing (the server killed: EPIPE) ends the device; an error about one
// object of ours is the stream's, and its state says so.
void CoreError(void*, std::uint32_t id, int, int res, const char* message)
{
  if (id == PW_ID_CORE)
    Lose(res == -EPIPE ? DeviceReason::wentAway : DeviceReason::library,
         message && *message ? message : std::strerror(-res));
}

void Global(void*, std::uint32_t, std::uint32_t, const char* type, std::uint32_t,
            const spa_dict* props)
{
  if (std::strcmp(type, PW_TYPE_INTERFACE_Node) != 0 || !props)
    return;
  const char* kind = spa_dict_lookup(props, PW_KEY_MEDIA_CLASS);
  if (kind && std::strcmp(kind, "Audio/Sink") == 0)
    sinkSeen = true;
}

void StreamChanged(void*, pw_stream_state, pw_stream_state state, const char* error)
{
  if (state == PW_STREAM_STATE_ERROR)
    Lose(DeviceReason::library, error);
  // Taken away by the server (a mixer ending it), not by us.
  else if (state == PW_STREAM_STATE_UNCONNECTED && !disconnecting)
    Lose(DeviceReason::streamEnded, nullptr);
  Signal();
}

const pw_core_events coreEvents = [] {
  pw_core_events events{};
  events.version = PW_VERSION_CORE_EVENTS;
  events.done = CoreDone;
  events.error = CoreError;
  return events;
}();

const pw_registry_events registryEvents = [] {
  pw_registry_events events{};
  events.version = PW_VERSION_REGISTRY_EVENTS;
  events.global = Global;
  return events;
}();

const pw_stream_events streamEvents = [] {
  pw_stream_events events{};
  events.version = PW_VERSION_STREAM_EVENTS;
  events.state_changed = StreamChanged;
  events.process = Process;
  return events;
}();

void Forget()
{
  std::lock_guard guard(mix);
  next = playing = fading = nullptr;
  nextWaiting = false;
  at = fadingAt = faded = 0;
  delayFrames = 0;
  held = {};
}

void Close()
{
  if (!loop)
    return;
  pw_thread_loop_lock(loop);
  disconnecting = true;
  if (stream) {
    spa_hook_remove(&streamListener);
    pw_stream_destroy(stream);
    stream = nullptr;
  }
  if (registry) {
    spa_hook_remove(&registryListener);
    pw_proxy_destroy(reinterpret_cast<pw_proxy*>(registry));
    registry = nullptr;
  }
  if (core) {
    spa_hook_remove(&coreListener);
    pw_core_disconnect(core);
    core = nullptr;
  }
  pw_thread_loop_unlock(loop);
  // The loop's thread sits in poll, never in a wait on the server: stopping it returns at once.
  pw_thread_loop_stop(loop);
  if (context)
    pw_context_destroy(context);
  context = nullptr;
  pw_thread_loop_destroy(loop);
  loop = nullptr;
  active = false;
  Forget();
}

// libpipewire 0.3's methods of its proxies are macros made of GNU statement expressions.
#if defined(__clang__)
#pragma clang diagnostic push
#pragma clang diagnostic ignored "-Wgnu-statement-expression"
#endif
void ListenToServer()
{
  pw_core_add_listener(core, &coreListener, &coreEvents, nullptr);
  registry = pw_core_get_registry(core, PW_VERSION_REGISTRY, 0);
  pw_registry_add_listener(registry, &registryListener, &registryEvents, nullptr);
  // Every global the server has comes before the answer to this.
  syncSeq = pw_core_sync(core, PW_ID_CORE, 0);
}
#if defined(__clang__)
#pragma clang diagnostic pop
#endif

// Waits on the loop, until `done` says so, the server is lost, or the open's time is up.
template <typename Done> bool WaitFor(Done done, const timespec& until, bool& timedOut)
{
  while (!done() && !gone) {
    timespec deadline = until;
    if (pw_thread_loop_timed_wait_full(loop, &deadline) == -ETIMEDOUT) {
      timedOut = !done();
      break;
    }
  }
  return done();
}

bool Open(int gameRate, DeviceFault& why)
{
  static std::once_flag initialised;
  // PipeWire logs its warnings on standard error itself, where a screen reader would read them
  // out; the game says in its own words what it needs to.
  std::call_once(initialised, [] {
    pw_init(nullptr, nullptr);
    pw_log_set_level(SPA_LOG_LEVEL_NONE);
  });
  Close();
  rate = gameRate;
  gone = false;
  lostWhy = {};
  synced = sinkSeen = disconnecting = false;
  fadeFrames =
      std::max<std::size_t>(1, static_cast<std::size_t>(rate) * fadeMicroseconds / 1000000);
  loop = pw_thread_loop_new("gbe-pipewire", nullptr);
  if (!loop) {
    why = {DeviceReason::noMemory, {}};
    return false;
  }
  context = pw_context_new(pw_thread_loop_get_loop(loop), nullptr, 0);
  if (!context || pw_thread_loop_start(loop) < 0) {
    why = {DeviceReason::library, std::strerror(errno)};
    Close();
    return false;
  }
  pw_thread_loop_lock(loop);
  timespec until{};
  pw_thread_loop_get_time(loop, &until, openTimeoutNs);
  bool timedOut = false;
  // Never start a server of our own: a player without one gets the next device instead.
  core = pw_context_connect(context, nullptr, 0);
  if (!core) {
    int err = errno;
    pw_thread_loop_unlock(loop);
    why = err == ENOENT || err == ECONNREFUSED || err == EHOSTDOWN
              ? DeviceFault{DeviceReason::noServer, {}}
              : DeviceFault{DeviceReason::library, std::strerror(err)};
    Close();
    return false;
  }
  ListenToServer();
  bool ready = WaitFor([] { return synced; }, until, timedOut);
  // A PipeWire with nothing to play on (one that runs beside PulseAudio, for video) is no
  // server of sound: the pulse-protocol driver is tried next.
  if (ready && !sinkSeen) {
    pw_thread_loop_unlock(loop);
    why = {DeviceReason::noServer, {}};
    Close();
    return false;
  }
  if (ready) {
    const std::string latency = nodeLatency;
    stream = pw_stream_new(core, "Guess by Ear",
                           pw_properties_new(PW_KEY_MEDIA_TYPE, "Audio", PW_KEY_MEDIA_CATEGORY,
                                             "Playback", PW_KEY_MEDIA_ROLE, "Game", PW_KEY_APP_NAME,
                                             "Guess by Ear", PW_KEY_APP_ID, "guess-by-ear",
                                             PW_KEY_NODE_LATENCY, latency.c_str(), nullptr));
    ready = stream != nullptr;
  }
  if (ready) {
    pw_stream_add_listener(stream, &streamListener, &streamEvents, nullptr);
    std::array<std::uint8_t, 512> room{};
    spa_pod_builder builder{};
    spa_pod_builder_init(&builder, room.data(), static_cast<std::uint32_t>(room.size()));
    spa_audio_info_raw format{};
    format.format = SPA_AUDIO_FORMAT_S16;
    format.rate = static_cast<std::uint32_t>(rate);
    format.channels = 1;
    format.position[0] = SPA_AUDIO_CHANNEL_MONO;
    const spa_pod* params[] = {spa_format_audio_raw_build(&builder, SPA_PARAM_EnumFormat, &format)};
    // Inactive until the first sound: a stream that runs costs a wake-up every quantum.
    auto flags =
        static_cast<pw_stream_flags>(PW_STREAM_FLAG_AUTOCONNECT | PW_STREAM_FLAG_INACTIVE |
                                     PW_STREAM_FLAG_MAP_BUFFERS | PW_STREAM_FLAG_RT_PROCESS);
    ready = pw_stream_connect(stream, PW_DIRECTION_OUTPUT, PW_ID_ANY, flags, params, 1) >= 0 &&
            WaitFor(
                [] {
                  pw_stream_state state = pw_stream_get_state(stream, nullptr);
                  return state == PW_STREAM_STATE_PAUSED || state == PW_STREAM_STATE_STREAMING;
                },
                until, timedOut);
  }
  if (!ready) {
    if (timedOut)
      why = {DeviceReason::noAnswer, {}};
    else if (gone)
      why = lostWhy;
    else
      why = {DeviceReason::library, std::strerror(EIO)};
  }
  active = false;
  pw_thread_loop_unlock(loop);
  if (!ready)
    Close();
  return ready;
}

void SetActive(bool on)
{
  if (on != active && stream)
    pw_stream_set_active(stream, on);
  active = on;
}

bool Start(const Clip& clip, DeviceFault&)
{
  {
    std::lock_guard guard(mix);
    // What the data thread may still read: the clip that plays, the one it cut off, and this one.
    // Each of them once: the same word may cut itself off.
    for (std::size_t i = 0; i < held.size(); ++i) {
      const Pcm* kept = held[i].get();
      bool twice = false;
      for (std::size_t j = 0; j < i; ++j)
        twice = twice || held[j].get() == kept;
      if ((kept != playing && kept != fading) || twice)
        held[i] = nullptr;
    }
    *std::ranges::find(held, nullptr) = clip;
    next = clip.get();
    nextWaiting = true;
  }
  pw_thread_loop_lock(loop);
  SetActive(true);
  pw_thread_loop_unlock(loop);
  return true;
}

// Frames of the clip started last heard at the sink's output, by the graph's own count.
std::uint64_t Played()
{
  std::lock_guard guard(mix);
  if (nextWaiting || !playing)
    return 0;
  std::uint64_t heard = at > delayFrames ? at - delayFrames : 0;
  return std::min<std::uint64_t>(heard, playing->size());
}

bool Finished()
{
  std::lock_guard guard(mix);
  if (nextWaiting)
    return false;
  return !playing || at >= playing->size() + delayFrames;
}

std::optional<Clock::time_point> Feed()
{
  std::uint64_t left = 0;
  {
    std::lock_guard guard(mix);
    if (!nextWaiting && !playing)
      return std::nullopt;
    std::uint64_t end = (nextWaiting ? next ? next->size() : 0 : playing->size()) + delayFrames;
    std::uint64_t made = nextWaiting ? 0 : at;
    left = end > made ? end - made : 0;
  }
  auto wait = std::chrono::microseconds(left * 1000000 / static_cast<std::uint64_t>(rate));
  return Clock::now() + std::max<Clock::duration>(wait + lookAfterEnd, lookAtLeast);
}

bool Lost(DeviceFault& why)
{
  if (!gone)
    return false;
  pw_thread_loop_lock(loop);
  why = lostWhy;
  pw_thread_loop_unlock(loop);
  return true;
}

void Idle()
{
  pw_thread_loop_lock(loop);
  SetActive(false);
  pw_thread_loop_unlock(loop);
  // The data thread makes nothing more until the next sound, which starts from silence.
  Forget();
}

bool Held()
{
  pw_thread_loop_lock(loop);
  bool on = active;
  pw_thread_loop_unlock(loop);
  return on;
}

} // namespace

const Driver pipewireDriver = {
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
