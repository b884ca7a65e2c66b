// What keeps a private PipeWire's session manager off every real device, for the tests' servers
// and the benchmarks' alike. WirePlumber would otherwise bring the machine's sound cards,
// Bluetooth devices and cameras into the private graph, and a test playing there would take the
// real card.
#pragma once

#include <string>
#include <utility>
#include <vector>

// Files to write below the private XDG_CONFIG_HOME, each its path there and its text. Both
// WirePlumber releases in Debian are covered: 0.4 runs Lua files and ignores the fragment, 0.5
// reads only the SPA-JSON fragment (it says so once in its log when it finds the Lua folders).
inline std::vector<std::pair<std::string, std::string>> NoDeviceSessionManagerFiles()
{
  return {
      {"wireplumber/main.lua.d/51-gbe-no-devices.lua", "alsa_monitor.enabled = false\n"
                                                       "v4l2_monitor.enabled = false\n"
                                                       "libcamera_monitor.enabled = false\n"},
      {"wireplumber/bluetooth.lua.d/51-gbe-no-devices.lua", "bluez_monitor.enabled = false\n"},
      // The hardware features only gather the monitors; each monitor is named as well, so that
      // a profile that wants one by itself still does without it.
      {"wireplumber/wireplumber.conf.d/51-gbe-no-devices.conf",
       "wireplumber.profiles = {\n"
       "  main = {\n"
       "    hardware.audio = disabled\n"
       "    hardware.bluetooth = disabled\n"
       "    hardware.video-capture = disabled\n"
       "    monitor.alsa = disabled\n"
       "    monitor.alsa-midi = disabled\n"
       "    monitor.bluez = disabled\n"
       "    monitor.bluez-midi = disabled\n"
       "    monitor.v4l2 = disabled\n"
       "    monitor.libcamera = disabled\n"
       "  }\n"
       "}\n"},
  };
}
