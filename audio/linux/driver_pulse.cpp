// The device as one stream at a PulseAudio-protocol server, on libpulse's asynchronous API.
// Every sound is a whole clip, so it is handed to the server at once: a new sound flushes the
// server's buffer (cutting off the last) and writes the clip, and the server plays it without
// asking for more, where period-by-period mixing would add a period of silence ahead of it.
// Between sounds the stream is corked, and costs nothing. Nothing here waits on the server but
// the bounded open: libpulse's loop thread does the talking, and its callbacks only take note.
#include "audio/linux/driver.h"

#include <pulse/pulseaudio.h>

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <string>

namespace {

// A server that takes longer than this to answer at open is as good as none for a game.
constexpr pa_usec_t openTimeout = 1500 * PA_USEC_PER_MSEC;
constexpr pa_usec_t latency = 30 * PA_USEC_PER_MSEC;

pa_threaded_mainloop* loop = nullptr;
pa_context* context = nullptr;
pa_stream* stream = nullptr;

// The fields below are the loop thread's as much as ours: read and written under the loop's
// lock only. The two with destructors are never destroyed: a loop left running by a device
// thread stuck at the end of the process may still touch them after static destruction.
bool timedOut = false;
bool corked = true;
DeviceFault& lostWhy = *new DeviceFault;
Clip& clip = *new Clip;
std::size_t written = 0; // bytes of the clip handed to the server
std::size_t fillBytes = 0;
pa_operation* drain = nullptr;
std::uintptr_t generation = 0;
// How far the server has read into the clip, from its timing info, which Played asks for one
// request at a time: a frozen server is asked once, and the figure stands still. Counted from
// the read index of the clip's first answer, and no further than the clip's own length, since
// PipeWire's pulse server moves the read index on through the silence after it.
pa_operation* timing = nullptr;
std::int64_t firstRead = -1;
std::uint64_t readBytes = 0;

std::atomic<bool> drained{false};
std::atomic<bool> gone{false};

// A clip's number, carried through libpulse as an answer's userdata so that an answer about an
// earlier clip is told apart; never dereferenced.
void* Tag(std::uintptr_t clipNumber)
{
  return reinterpret_cast<void*>(clipNumber); // NOLINT(performance-no-int-to-ptr)
}

void Signal()
{
  pa_threaded_mainloop_signal(loop, 0);
}

void Lose(DeviceReason reason, const char* library)
{
  if (!gone.exchange(true)) {
    lostWhy = {reason, library};
    DriverNoteChange();
  }
}

void ContextChanged(pa_context* c, void*)
{
  pa_context_state_t state = pa_context_get_state(c);
  if (!PA_CONTEXT_IS_GOOD(state))
    Lose(DeviceReason::library, pa_strerror(pa_context_errno(c)));
  Signal();
}

void StreamChanged(pa_stream* s, void*)
{
  pa_stream_state_t state = pa_stream_get_state(s);
  if (!PA_STREAM_IS_GOOD(state))
    Lose(state == PA_STREAM_TERMINATED ? DeviceReason::streamEnded : DeviceReason::library,
         pa_strerror(pa_context_errno(context)));
  Signal();
}

void TimedOut(pa_mainloop_api*, pa_time_event*, const struct timeval*, void*)
{
  timedOut = true;
  Signal();
}

void Drained(pa_stream*, int success, void* tag)
{
  // A drain cut short by the next flush says nothing about the clip that replaced it.
  if (success && reinterpret_cast<std::uintptr_t>(tag) == generation) {
    drained = true;
    DriverNoteChange();
  }
}

// A drain still pending belongs to a clip that is being replaced or let go.
void CancelDrain()
{
  if (drain) {
    pa_operation_cancel(drain);
    pa_operation_unref(drain);
  }
  drain = nullptr;
}

void TimingUpdated(pa_stream* s, int success, void* tag)
{
  if (!success || reinterpret_cast<std::uintptr_t>(tag) != generation || !clip)
    return;
  const pa_timing_info* info = pa_stream_get_timing_info(s);
  if (!info || info->read_index_corrupt)
    return;
  if (firstRead < 0) {
    firstRead = info->read_index;
    return;
  }
  auto read = static_cast<std::uint64_t>(std::max<std::int64_t>(0, info->read_index - firstRead));
  readBytes = std::min<std::uint64_t>(read, clip->size() * sizeof(std::int16_t));
}

void CancelTiming()
{
  if (timing) {
    pa_operation_cancel(timing);
    pa_operation_unref(timing);
  }
  timing = nullptr;
}

void Drain()
{
  CancelDrain();
  drain = pa_stream_drain(stream, Drained, Tag(generation));
}

void Write(std::size_t most)
{
  if (!clip || !stream)
    return;
  std::size_t total = clip->size() * sizeof(std::int16_t);
  std::size_t n = std::min(total - written, most);
  if (n == 0)
    return;
  const auto* bytes = reinterpret_cast<const std::uint8_t*>(clip->data());
  // libpulse copies the bytes, so the clip may go once it has all been written.
  // A clip starts where the server is reading now. A stream that ran dry keeps its read index
  // moving at PipeWire's pulse server, which would otherwise drop the start of the next word
  // as late; at PulseAudio the two are the same place after a flush or a drain.
  pa_seek_mode_t seek = written == 0 ? PA_SEEK_RELATIVE_ON_READ : PA_SEEK_RELATIVE;
  if (pa_stream_write(stream, bytes + written, n, nullptr, 0, seek) < 0)
    return;
  written += n;
  if (written == total)
    Drain();
}

// The server asks for more only while a clip longer than its buffer is being played.
void WriteRequested(pa_stream*, std::size_t nbytes, void*)
{
  Write(nbytes);
}

void Forget(pa_operation* op)
{
  if (op)
    pa_operation_unref(op);
}

void SetCorked(bool cork)
{
  if (cork != corked)
    Forget(pa_stream_cork(stream, cork ? 1 : 0, nullptr, nullptr));
  corked = cork;
}

void Close()
{
  if (!loop)
    return;
  pa_threaded_mainloop_lock(loop);
  CancelDrain();
  CancelTiming();
  if (stream) {
    pa_stream_set_state_callback(stream, nullptr, nullptr);
    pa_stream_set_write_callback(stream, nullptr, nullptr);
    pa_stream_disconnect(stream);
    pa_stream_unref(stream);
    stream = nullptr;
  }
  if (context) {
    pa_context_set_state_callback(context, nullptr, nullptr);
    pa_context_disconnect(context);
    pa_context_unref(context);
    context = nullptr;
  }
  clip = nullptr;
  pa_threaded_mainloop_unlock(loop);
  // The loop thread sits in poll, never in a wait on the server: stopping it returns at once.
  pa_threaded_mainloop_stop(loop);
  pa_threaded_mainloop_free(loop);
  loop = nullptr;
}

// Waits on the loop, for at most openTimeout, until `done` says so.
template <typename Done> bool WaitFor(Done done)
{
  timedOut = false;
  pa_time_event* timer =
      pa_context_rttime_new(context, pa_rtclock_now() + openTimeout, TimedOut, nullptr);
  while (!done() && !timedOut && !gone)
    pa_threaded_mainloop_wait(loop);
  if (timer)
    pa_threaded_mainloop_get_api(loop)->time_free(timer);
  return done();
}

bool Open(int rate, DeviceFault& why)
{
  gone = false;
  drained = false;
  lostWhy = {};
  loop = pa_threaded_mainloop_new();
  if (!loop) {
    why = {DeviceReason::noMemory, {}};
    return false;
  }
  pa_proplist* props = pa_proplist_new();
  pa_proplist_sets(props, PA_PROP_APPLICATION_NAME, "Guess by Ear");
  pa_proplist_sets(props, PA_PROP_APPLICATION_ID, "guess-by-ear");
  pa_proplist_sets(props, PA_PROP_MEDIA_ROLE, "game");
  context = pa_context_new_with_proplist(pa_threaded_mainloop_get_api(loop), "Guess by Ear", props);
  pa_context_set_state_callback(context, ContextChanged, nullptr);
  // Never start a server of our own: a player without one gets the next device instead.
  bool connecting = pa_context_connect(context, nullptr, PA_CONTEXT_NOAUTOSPAWN, nullptr) >= 0;
  if (!connecting || pa_threaded_mainloop_start(loop) < 0) {
    why = pa_context_errno(context) == PA_ERR_CONNECTIONREFUSED
              ? DeviceFault{DeviceReason::noServer, {}}
              : DeviceFault{DeviceReason::library, pa_strerror(pa_context_errno(context))};
    pa_proplist_free(props);
    Close();
    return false;
  }
  pa_threaded_mainloop_lock(loop);
  bool ready = WaitFor([] { return pa_context_get_state(context) == PA_CONTEXT_READY; });
  if (ready) {
    pa_sample_spec spec{PA_SAMPLE_S16NE, static_cast<std::uint32_t>(rate), 1};
    pa_channel_map map;
    pa_channel_map_init_mono(&map);
    stream = pa_stream_new_with_proplist(context, "Guess by Ear", &spec, &map, props);
    if (stream) {
      pa_stream_set_state_callback(stream, StreamChanged, nullptr);
      pa_stream_set_write_callback(stream, WriteRequested, nullptr);
      pa_buffer_attr attr;
      attr.maxlength = static_cast<std::uint32_t>(-1);
      attr.tlength = static_cast<std::uint32_t>(pa_usec_to_bytes(latency, &spec));
      // One frame: the server's default start threshold is longer than a short word, which
      // would then never start; none at all would have the server ask for data forever.
      attr.prebuf = sizeof(std::int16_t);
      attr.minreq = static_cast<std::uint32_t>(-1);
      attr.fragsize = static_cast<std::uint32_t>(-1);
      ready = pa_stream_connect_playback(stream, nullptr, &attr, PA_STREAM_ADJUST_LATENCY, nullptr,
                                         nullptr) >= 0 &&
              WaitFor([] { return pa_stream_get_state(stream) == PA_STREAM_READY; });
      if (ready) {
        const pa_buffer_attr* got = pa_stream_get_buffer_attr(stream);
        fillBytes = got ? got->maxlength : 0;
      }
    }
  }
  if (!ready) {
    if (timedOut)
      why = {DeviceReason::noAnswer, {}};
    else if (gone)
      why = lostWhy;
    else if (pa_context_errno(context) == PA_ERR_CONNECTIONREFUSED)
      why = {DeviceReason::noServer, {}};
    else
      why = {DeviceReason::library, pa_strerror(pa_context_errno(context))};
  }
  corked = false;
  pa_threaded_mainloop_unlock(loop);
  pa_proplist_free(props);
  if (!ready)
    Close();
  return ready;
}

bool Start(const Clip& next, DeviceFault&)
{
  pa_threaded_mainloop_lock(loop);
  ++generation;
  CancelDrain();
  // The server handles these in order, each without a round trip: drop what it still holds of
  // the last sound, take the whole new one, and play.
  Forget(pa_stream_flush(stream, nullptr, nullptr));
  drained = false;
  clip = next;
  written = 0;
  // An answer still to come belongs to the clip before (its generation tells).
  firstRead = -1;
  readBytes = 0;
  // The whole clip at once, as far as the stream's buffer goes: past its target fill the server
  // keeps it queued without asking, and a longer clip is written on as it asks for more.
  Write(fillBytes);
  SetCorked(false);
  pa_threaded_mainloop_unlock(loop);
  return true;
}

bool Finished()
{
  return drained;
}

std::uint64_t Played()
{
  pa_threaded_mainloop_lock(loop);
  if (timing && pa_operation_get_state(timing) != PA_OPERATION_RUNNING) {
    pa_operation_unref(timing);
    timing = nullptr;
  }
  if (!timing && stream && pa_stream_get_state(stream) == PA_STREAM_READY)
    timing = pa_stream_update_timing_info(stream, TimingUpdated, Tag(generation));
  std::uint64_t frames = readBytes / sizeof(std::int16_t);
  pa_threaded_mainloop_unlock(loop);
  return frames;
}

bool Lost(DeviceFault& why)
{
  if (!gone)
    return false;
  pa_threaded_mainloop_lock(loop);
  why = lostWhy;
  pa_threaded_mainloop_unlock(loop);
  return true;
}

void Idle()
{
  pa_threaded_mainloop_lock(loop);
  SetCorked(true);
  clip = nullptr;
  pa_threaded_mainloop_unlock(loop);
}

bool Held()
{
  pa_threaded_mainloop_lock(loop);
  bool held = !corked;
  pa_threaded_mainloop_unlock(loop);
  return held;
}

} // namespace

const Driver pulseDriver = {
    .open = Open,
    .start = Start,
    .finished = Finished,
    .lost = Lost,
    .idle = Idle,
    .held = Held,
    .close = Close,
    .feed = nullptr,
    .played = Played,
};
