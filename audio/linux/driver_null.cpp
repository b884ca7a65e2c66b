// The null driver: plays nowhere, as its script says (driver_null.h). It keeps the clip's place
// against the clock at the pace the script sets, so the device thread sees it play, slow down,
// stall and finish as it would a card, and never waits on anything but a hang it was told of.
#include "audio/linux/driver_null.h"

#include "audio/linux/driver.h"

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <mutex>

namespace {

using Clock = std::chrono::steady_clock;

std::mutex lock;
std::condition_variable letGo;
NullDevice script;
NullDeviceSeen seen;
int deviceRate = 0;
Clip clip;
double frames = 0; // how far the clip has got, up to `since`
Clock::time_point since;

// Moves the clip's place on to now at the pace that held since the last look.
void Advance()
{
  auto now = Clock::now();
  if (clip) {
    double elapsed = std::chrono::duration<double>(now - since).count();
    frames =
        std::min(frames + elapsed * deviceRate * script.pace, static_cast<double>(clip->size()));
    seen.played = static_cast<std::uint64_t>(frames);
  }
  since = now;
}

bool Finished()
{
  return !clip || frames >= static_cast<double>(clip->size());
}

void WaitOutHang(std::unique_lock<std::mutex>& held)
{
  letGo.wait(held, [] { return !script.hangs; });
}

bool Open(int rate, DeviceFault& why)
{
  std::lock_guard guard(lock);
  if (!script.opens) {
    why = {DeviceReason::library, script.why};
    return false;
  }
  deviceRate = rate;
  ++seen.opens;
  seen.held = true;
  return true;
}

bool Start(const Clip& next, DeviceFault& why)
{
  std::unique_lock held(lock);
  WaitOutHang(held);
  if (script.startFails) {
    why = {DeviceReason::library, script.why};
    return false;
  }
  ++seen.starts;
  seen.held = true;
  clip = next;
  frames = 0;
  seen.played = 0;
  since = Clock::now();
  return true;
}

bool IsFinished()
{
  std::lock_guard guard(lock);
  Advance();
  return Finished();
}

bool Lost(DeviceFault& why)
{
  std::lock_guard guard(lock);
  if (!script.gone)
    return false;
  // Gone once: whether it can be had again is `opens`.
  script.gone = false;
  why = {DeviceReason::library, script.why};
  return true;
}

void Idle()
{
  std::lock_guard guard(lock);
  Advance();
  clip = nullptr;
  ++seen.idles;
  seen.held = false;
}

bool Held()
{
  std::lock_guard guard(lock);
  return seen.held;
}

void Close()
{
  std::lock_guard guard(lock);
  clip = nullptr;
  ++seen.closes;
  seen.held = false;
}

// Asks to be called again when the clip will have played out at the present pace.
std::optional<Clock::time_point> Feed()
{
  std::unique_lock held(lock);
  WaitOutHang(held);
  Advance();
  if (Finished() || script.pace <= 0)
    return std::nullopt;
  double left = (static_cast<double>(clip->size()) - frames) / (deviceRate * script.pace);
  return since + std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(left));
}

std::uint64_t Played()
{
  std::lock_guard guard(lock);
  Advance();
  return seen.played;
}

} // namespace

const Driver nullDriver = {Open, Start, IsFinished, Lost, Idle, Held, Close, Feed, Played};

void ScriptNullDevice(const NullDevice& how)
{
  {
    std::lock_guard guard(lock);
    // The place so far was made at the old pace.
    Advance();
    script = how;
  }
  letGo.notify_all();
  DriverNoteChange();
}

NullDeviceSeen SeenByNullDevice()
{
  std::lock_guard guard(lock);
  return seen;
}
