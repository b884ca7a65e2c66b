// The device on Linux: one thread of its own owns it, so that nothing the sound system does —
// a server that is slow to answer, frozen or gone, a device busy or stuck in its driver — can
// hold up the game thread. The game thread only leaves the latest clip in a mailbox and reads
// an atomic to learn whether a clip has finished.
//
// The first choice is PipeWire's own stream, where a PipeWire with a sink plays the machine's
// sound (it fades a cut sample for sample), then a PulseAudio-protocol server (PulseAudio
// itself, or PipeWire's pulse server): every Debian desktop has one. Without one, the game plays
// through ALSA's default device. AUDIODEV, as other sound programs read it, names an ALSA device: a
// player who names one has chosen ALSA, and the server is not tried at all.
#include "audio/core/device.h"

#include "audio/core/device_reasons.h"
#include "audio/linux/driver.h"
#include "messages/messages.h"
#include "messages/tell.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <csignal>
#include <cstdlib>
#include <limits>
#include <mutex>
#include <optional>
#include <pthread.h>
#include <string>
#include <thread>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

// A released device costs nothing while idle, but opening it again costs the next key; this
// long after a sound's end nobody is still listening for a tail.
constexpr auto releaseAfter = 100ms;
// Past a clip's own length, and past the last time the driver said it had got further, the
// driver's word that it finished is no longer waited for: the clip counts as finished, for the
// game's wait as for the release, even while the thread is stuck in its driver. A device that
// still plays, however slowly, is waited for; one that has stopped (a frozen server, a stalled
// driver) is not. Long enough for the latency of a wireless headset, so that a last cue is not
// cut off there.
constexpr auto finishMargin = 1s;
// While a clip plays, the driver is asked this often how far it has got.
constexpr auto progressEvery = 100ms;
// While sound is gone: tried again this often by itself, and at a new sound no sooner than
// this after the last try, so that a device that keeps failing costs a key nothing.
constexpr auto retryEvery = 1s;
constexpr auto retrySlowlyAfter = 30s;
constexpr auto retrySlowly = 10s;
// How long the game's ending waits for the thread to let the device go.
constexpr auto closeWait = 150ms;

struct Mailbox {
  int rate = 0;
  std::mutex lock; // held only to read or write the fields below, never across a device call
  std::condition_variable wake;
  std::optional<std::pair<Clip, std::uint64_t>> play;
  bool changed = false;
  bool closing = false;
  bool closed = false;
  std::atomic<std::uint64_t> finished{0};
  std::atomic<bool> held{false};
  // The latest the clip asked for last can still be sounding, as a count of the clock's ticks:
  // set when it is asked for, moved on by the thread as the driver says it gets further.
  std::atomic<Clock::rep> endsBy{0};
  // The first open's outcome, for the game to tell at its one place in the opening; once the
  // game has stopped waiting for it, the thread tells it itself when it comes.
  std::condition_variable firstOpened;
  bool firstTried = false;
  bool startTold = false;
  std::string startFailure;
};

std::atomic<Mailbox*> mailbox{nullptr};
std::thread* deviceThread = nullptr;
// Mailboxes of threads stuck in their driver, which may still read them while the process ends.
std::vector<Mailbox*>& abandoned = *new std::vector<Mailbox*>;

std::atomic<bool> nullDriverChosen{false};

std::vector<const Driver*> DriversToTry()
{
  if (nullDriverChosen)
    return {&nullDriver};
  const char* named = std::getenv("AUDIODEV");
  if (named && *named)
    return {&alsaDriver};
  return {&pipewireDriver, &pulseDriver, &alsaDriver};
}

// Everything below runs on the device thread.
struct DeviceState {
  Mailbox* box = nullptr;
  int rate = 0;
  const Driver* driver = nullptr;
  const Driver* lastDriver = nullptr;
  bool soundMissing = false; // the player has been told there is no sound
  Clock::time_point missingSince;
  Clock::time_point lastTry;
  std::optional<Clock::time_point> nextRetry;
  std::uint64_t currentId = 0;
  bool finished = true;
  bool released = true;
  Clock::time_point finishedAt; // when it was heard to its end
  std::uint64_t played = 0;     // how far the driver last said the clip had got
  Clock::time_point nextLook;   // when to ask it again
  // When the driver wants to hand the device more of the clip.
  std::optional<Clock::time_point> feedAt;
};

Clock::time_point EndsBy(const Mailbox* box)
{
  return Clock::time_point(Clock::duration(box->endsBy.load(std::memory_order_acquire)));
}

// Never moves the bound back: the game thread sets a new clip's while this one's is moved on.
void MoveEndOn(Mailbox* box, Clock::time_point to)
{
  Clock::rep want = to.time_since_epoch().count();
  Clock::rep was = box->endsBy.load(std::memory_order_relaxed);
  while (was < want && !box->endsBy.compare_exchange_weak(was, want, std::memory_order_acq_rel))
    ;
}

void MarkFinished(DeviceState& d)
{
  d.finished = true;
  d.finishedAt = Clock::now();
  d.box->finished.store(d.currentId, std::memory_order_release);
}

// The first open's outcome, a failure's line or nothing, handed to the game while it waits for
// it, or told now once it has stopped waiting.
void SettleStart(Mailbox* box, const std::string& failure)
{
  bool tellNow = false;
  {
    std::lock_guard guard(box->lock);
    box->firstTried = true;
    tellNow = box->startTold;
    if (!tellNow)
      box->startFailure = failure;
  }
  box->firstOpened.notify_all();
  if (tellNow && !failure.empty())
    TellPlayer(failure);
}

// Tells the player, once, that there is no sound, and when to look for it again.
void SoundMissing(DeviceState& d, const std::string& message, bool atStart = false)
{
  auto now = Clock::now();
  if (!d.soundMissing) {
    if (atStart)
      SettleStart(d.box, message);
    else
      TellPlayer(message);
    d.soundMissing = true;
    d.missingSince = now;
  }
  d.nextRetry = now + (now - d.missingSince < retrySlowlyAfter ? retryEvery : retrySlowly);
}

// The device is gone: whatever it was playing will not be heard.
void DropDriver(DeviceState& d)
{
  d.driver->close();
  d.driver = nullptr;
  d.box->held.store(false);
  MarkFinished(d);
}

// What was tried at the start and why each failed, and what the player can do about it.
std::string StartFailure(const std::vector<DeviceFault>& tried)
{
  auto words = [](const DeviceFault& f) { return DeviceReasonText(f.reason, f.library); };
  const char* named = std::getenv("AUDIODEV");
  if (named && *named) {
    if (tried.back().reason == DeviceReason::noSuchDevice)
      return Fill(Translate("no sound: there is no device %s, which AUDIODEV names; playing on "
                            "in text (aplay -L lists the devices)"),
                  {named});
    return Fill(Translate("no sound: the device %s, which AUDIODEV names, cannot be used (%s); "
                          "playing on in text"),
                {named, words(tried.back())});
  }
  // A server that does not answer: ALSA's default device was not tried.
  if (tried.size() < 2)
    return Fill(Translate("no sound (%s); playing on in text"), {words(tried.back())});
  if (tried.front().reason == DeviceReason::noServer)
    return Fill(Translate("no sound: no sound server was found, and ALSA's default device cannot "
                          "be used (%s); playing on in text (start PulseAudio or PipeWire, or "
                          "name a device in AUDIODEV)"),
                {words(tried.back())});
  return Fill(Translate("no sound: the sound server cannot be used (%s), nor ALSA's default "
                        "device (%s); playing on in text"),
              {words(tried.front()), words(tried.back())});
}

bool TryOpen(DeviceState& d, bool atStart)
{
  d.lastTry = Clock::now();
  DeviceFault why;
  std::optional<DeviceFault> lastWhy;
  std::vector<DeviceFault> tried;
  for (const Driver* driver : DriversToTry()) {
    DeviceFault reason;
    if (driver->open(d.rate, reason)) {
      d.driver = driver;
      d.lastDriver = driver;
      d.released = false;
      d.box->held.store(true);
      d.nextRetry.reset();
      if (d.soundMissing)
        TellPlayer(Translate("sound is back"));
      d.soundMissing = false;
      if (atStart)
        SettleStart(d.box, "");
      return true;
    }
    if (driver == d.lastDriver)
      lastWhy = reason;
    // A machine without PipeWire, or one whose PipeWire plays no sound, is a PulseAudio one:
    // only the pulse-protocol server's reason is the player's.
    if (driver == &pipewireDriver && reason.reason != DeviceReason::noAnswer)
      continue;
    tried.push_back(reason);
    why = reason;
    // A server that is there but does not answer would only hold up ALSA's default device
    // too, which on a desktop leads to the same server.
    if (driver != &alsaDriver && reason.reason == DeviceReason::noAnswer)
      break;
  }
  // Why the device that played last is gone says more than why another one is missing too.
  if (lastWhy)
    why = *lastWhy;
  if (atStart)
    SoundMissing(d, StartFailure(tried), true);
  else
    SoundMissing(d, Fill(Translate("sound lost (%s); playing on in text"),
                         {DeviceReasonText(why.reason, why.library)}));
  return false;
}

void Feed(DeviceState& d)
{
  d.feedAt.reset();
  if (d.driver && !d.finished && d.driver->feed)
    d.feedAt = d.driver->feed();
}

void CheckDriver(DeviceState& d)
{
  Feed(d);
  DeviceFault why;
  if (d.driver && d.driver->lost(why)) {
    DropDriver(d);
    // A stream taken away while its server lives on is simply opened again; only if that fails
    // is the player told.
    TryOpen(d, false);
  }
  if (d.driver && !d.finished && d.driver->finished())
    MarkFinished(d);
}

void Start(DeviceState& d, const Clip& clip, std::uint64_t id)
{
  auto now = Clock::now();
  if (!d.driver && now - d.lastTry >= retryEvery)
    TryOpen(d, false);
  d.currentId = id;
  if (!d.driver) {
    MarkFinished(d);
    return;
  }
  DeviceFault why;
  if (!d.driver->start(clip, why)) {
    DropDriver(d);
    SoundMissing(d, Fill(Translate("sound lost (%s); playing on in text"),
                         {DeviceReasonText(why.reason, why.library)}));
    return;
  }
  d.finished = false;
  d.released = false;
  d.box->held.store(d.driver->held());
  // The clip may start later than it was asked for, after an open that took a while.
  MoveEndOn(d.box, now + ClipLength(*clip, d.rate) + finishMargin);
  d.played = 0;
  d.nextLook = now + progressEvery;
  Feed(d);
}

bool Playing(const DeviceState& d)
{
  return d.driver && !d.finished;
}

// A clip that has got further since the last look has its bound moved on.
void LookAtProgress(DeviceState& d, Clock::time_point now)
{
  if (!Playing(d) || !d.driver->played || now < d.nextLook)
    return;
  std::uint64_t played = d.driver->played();
  if (played > d.played) {
    d.played = played;
    MoveEndOn(d.box, now + finishMargin);
  }
  d.nextLook = now + progressEvery;
}

void RunTimers(DeviceState& d)
{
  auto now = Clock::now();
  LookAtProgress(d, now);
  if (Playing(d) && now >= EndsBy(d.box))
    MarkFinished(d);
  if (d.driver && d.finished && !d.released && now >= d.finishedAt + releaseAfter) {
    d.released = true;
    d.driver->idle();
    d.box->held.store(d.driver->held());
  }
  if (!d.driver && d.nextRetry && now >= *d.nextRetry)
    TryOpen(d, false);
}

std::optional<Clock::time_point> NextDeadline(const DeviceState& d)
{
  std::optional<Clock::time_point> next;
  auto consider = [&next](Clock::time_point t) {
    if (!next || t < *next)
      next = t;
  };
  if (Playing(d))
    consider(EndsBy(d.box));
  if (Playing(d) && d.driver->played)
    consider(d.nextLook);
  if (d.driver && !d.finished && d.feedAt)
    consider(*d.feedAt);
  if (d.driver && d.finished && !d.released)
    consider(d.finishedAt + releaseAfter);
  if (!d.driver && d.nextRetry)
    consider(*d.nextRetry);
  return next;
}

void RunDevice(Mailbox* box, int rate)
{
  DeviceState d;
  d.box = box;
  d.rate = rate;
  TryOpen(d, true);
  std::unique_lock lock(box->lock);
  for (;;) {
    auto ready = [box] { return box->play || box->changed || box->closing; };
    // While nothing plays and nothing is pending there is no deadline: an idle game never wakes.
    if (auto deadline = NextDeadline(d))
      box->wake.wait_until(lock, *deadline, ready);
    else
      box->wake.wait(lock, ready);
    auto play = std::move(box->play);
    box->play.reset();
    bool closing = box->closing;
    box->changed = false;
    lock.unlock();

    if (closing) {
      if (d.driver)
        d.driver->close();
      box->held.store(false);
      box->finished.store(std::numeric_limits<std::uint64_t>::max());
      lock.lock();
      box->closed = true;
      box->wake.notify_all();
      return;
    }
    CheckDriver(d);
    if (play)
      Start(d, play->first, play->second);
    RunTimers(d);
    lock.lock();
  }
}

// The device thread's stack has a size of its own, whatever RLIMIT_STACK says, by which glibc
// sizes every new thread's (`ulimit -s 16` left too little for libpulse's reading of its
// configuration); the threads the libraries start from it get the same. And it has a signal
// stack, so that a fault here, the stack running out among them, still reaches the game's
// handlers, which give the terminal back.
constexpr std::size_t threadStack = 8 << 20;
constexpr std::size_t signalStack = 64 << 10;

void RunDeviceThread(Mailbox* box, int rate)
{
  std::vector<char> room(signalStack);
  stack_t own{};
  own.ss_sp = room.data();
  own.ss_size = room.size();
  sigaltstack(&own, nullptr);
  RunDevice(box, rate);
  own.ss_flags = SS_DISABLE;
  sigaltstack(&own, nullptr);
}

std::thread* StartDeviceThread(Mailbox* box, int rate)
{
  pthread_attr_t sized;
  pthread_attr_init(&sized);
  pthread_attr_setstacksize(&sized, threadStack);
  pthread_setattr_default_np(&sized);
  pthread_attr_destroy(&sized);
  // The game's signals are the main thread's alone: a stop, a go-on or an ending handled here
  // would set the terminal while the main thread writes a message with its translation off,
  // and give it back for a moment in the middle of that write. This thread, and every thread
  // the libraries start from it, inherits the mask; a fault is still the faulting thread's, and
  // a write to a closed pipe here fails with EPIPE rather than ending the game.
  sigset_t others;
  sigset_t before;
  sigfillset(&others);
  for (int fault : {SIGSEGV, SIGBUS, SIGFPE, SIGILL, SIGABRT, SIGTRAP, SIGSYS})
    sigdelset(&others, fault);
  pthread_sigmask(SIG_BLOCK, &others, &before);
  auto* thread = new std::thread(RunDeviceThread, box, rate);
  pthread_sigmask(SIG_SETMASK, &before, nullptr);
  return thread;
}

} // namespace

void DeviceChooseNullDriver()
{
  nullDriverChosen = true;
}

void DriverNoteChange()
{
  Mailbox* box = mailbox;
  if (!box)
    return;
  {
    std::lock_guard guard(box->lock);
    box->changed = true;
  }
  box->wake.notify_one();
}

bool DeviceInit(int rate)
{
  if (mailbox)
    return true;
  auto* box = new Mailbox;
  box->rate = rate;
  mailbox = box;
  deviceThread = StartDeviceThread(box, rate);
  return true;
}

void DeviceTellStart(std::chrono::milliseconds bound)
{
  Mailbox* box = mailbox;
  if (!box)
    return;
  std::string failure;
  {
    std::unique_lock lock(box->lock);
    box->firstOpened.wait_for(lock, bound, [box] { return box->firstTried; });
    box->startTold = true;
    failure = std::move(box->startFailure);
    box->startFailure.clear();
  }
  if (!failure.empty())
    TellPlayer(failure);
}

void DeviceStart(const Clip& clip, std::uint64_t id)
{
  Mailbox* box = mailbox;
  if (!box)
    return;
  {
    std::lock_guard guard(box->lock);
    // Only the latest sound matters: one not yet started when the next comes is never heard.
    box->play.emplace(clip, id);
    box->endsBy.store(
        (Clock::now() + ClipLength(*clip, box->rate) + finishMargin).time_since_epoch().count(),
        std::memory_order_release);
  }
  box->wake.notify_one();
}

bool DeviceFinished(std::uint64_t id)
{
  Mailbox* box = mailbox;
  // Judged here as well as on the thread, which may be stuck in its driver and never say so.
  return !box || box->finished.load(std::memory_order_acquire) >= id || Clock::now() >= EndsBy(box);
}

bool DeviceHeld()
{
  Mailbox* box = mailbox;
  return box && box->held.load();
}

void DeviceClose()
{
  Mailbox* box = mailbox;
  if (!box)
    return;
  mailbox = nullptr;
  std::unique_lock lock(box->lock);
  box->closing = true;
  box->wake.notify_all();
  bool closed = box->wake.wait_for(lock, closeWait, [box] { return box->closed; });
  lock.unlock();
  if (closed) {
    // Its drivers, and with them every thread that could still call DriverNoteChange, are gone.
    deviceThread->join();
    delete box;
  } else {
    // Stuck in its driver: it must not keep the game from ending, and is left to the end of the
    // process, with its mailbox.
    deviceThread->detach();
    abandoned.push_back(box);
  }
  delete deviceThread;
  deviceThread = nullptr;
}
