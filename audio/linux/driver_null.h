// The null driver's script, for the tests of the device thread: a device that plays nowhere, at
// the pace a test sets, and opens, stalls, fails, hangs and goes away when told, so that the
// thread's release, retry, give-up and recovery are tested in the process, with no server or
// card. DeviceChooseNullDriver (driver.h) puts it in the thread's table.
#pragma once

#include <cstdint>
#include <string>

struct NullDevice {
  bool opens = true;       // whether an open succeeds
  bool startFails = false; // whether starting a clip fails, as a device released while idle
  bool gone = false;       // it went away: lost says so once; `opens` says if it comes back
  bool hangs = false;      // stuck in its driver: start and feed wait until this is cleared
  double pace = 1.0;       // how fast it plays against the clock; 0 stalls it
  std::string why = "the null device is not there"; // what the library says when it fails
};

// What the device thread has done with it so far.
struct NullDeviceSeen {
  int opens = 0;
  int starts = 0;
  int idles = 0;
  int closes = 0;
  bool held = false;
  std::uint64_t played = 0; // frames of the clip started last
};

// Takes effect at once, a device stuck in a hang let go, and wakes the device thread to look.
void ScriptNullDevice(const NullDevice& how);
NullDeviceSeen SeenByNullDevice();
