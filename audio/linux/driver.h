// The Linux device drivers behind linux/device.cpp's device thread. Each runs on that thread
// alone, so none needs a lock of ours; whatever a driver's own threads (libpulse's loop) learn,
// they pass on through DriverNoteChange.
#pragma once

#include "audio/core/device.h"
#include "audio/core/device_reasons.h"

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>

// Why a device failed: the game's reason, and what the sound library itself said, where it said
// anything. With DeviceReason::library the library's words are all the player is told.
struct DeviceFault {
  DeviceReason reason = DeviceReason::library;
  std::string library;
};

struct Driver {
  // Opens the device; may take a while, and gives up within a bound. False, with the reason.
  bool (*open)(int rate, DeviceFault& why);
  // Cuts off whatever plays and starts the clip from its first sample. False, with the reason,
  // when the device released while idle could not be had again.
  bool (*start)(const Clip& clip, DeviceFault& why);
  // Whether the clip started last has been played to its end.
  bool (*finished)();
  // Whether the device has gone away (the server died, the stream was killed).
  bool (*lost)(DeviceFault& why);
  // Nothing plays: stop costing anything.
  void (*idle)();
  // Whether the device is held: open, and not released while idle.
  bool (*held)();
  // Silences the device at once and lets it go: when it is lost, and when the game ends.
  void (*close)();
  // For a device that takes a clip a buffer at a time: hands it what it takes now, and says
  // when to be called again while the clip is not yet played out. Null where the device's own
  // threads do the feeding.
  std::optional<std::chrono::steady_clock::time_point> (*feed)();
  // How far the clip started last has been played, in frames, as the device last told: it grows
  // while the device plays, however slowly, and stands still while the device is stalled,
  // frozen or gone, and past the clip's end. Never waits on the device. May be null: then the
  // clip is given up on at the fixed bound past its length.
  std::uint64_t (*played)();
};

extern const Driver pipewireDriver;
extern const Driver pulseDriver;
extern const Driver alsaDriver;
// Plays nowhere, as a test scripts it (driver_null.h); never tried unless chosen.
extern const Driver nullDriver;

// From now on the device thread opens the null driver alone. Only the tests call it, before the
// device is set up: no environment a player's game starts in chooses it.
void DeviceChooseNullDriver();

// Wakes the device thread to look at the driver again; callable from any thread.
void DriverNoteChange();
