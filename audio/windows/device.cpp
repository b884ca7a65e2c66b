// The device on Windows' waveOut: one stream at the game's mix rate, 16-bit mono, holding one
// buffer at a time. waveOut takes a whole buffer and plays it by itself, and a reset cuts it
// off, so the game thread can drive it directly without waiting on it.
#include "audio/core/device.h"

#include "messages/messages.h"
#include "messages/tell.h"

#include <chrono>

#include <windows.h>
// mmsystem.h needs the types windows.h defines.
#include <mmsystem.h>

namespace {

using Clock = std::chrono::steady_clock;

// Past a clip's own length, the device's word that it finished is no longer waited for: a
// driver that stalls must not hold up the game's wait for a cue. waveOut tells nothing of its
// progress before the buffer is done, so the bound stays fixed. Long enough for the latency of
// a wireless headset, so that a last cue is not cut off there.
constexpr auto finishMargin = std::chrono::seconds(1);

HWAVEOUT device = nullptr;
int deviceRate = 0;

// The one buffer the device holds, and the clip whose samples it points into, kept until the
// device has let go of them.
WAVEHDR header{};
bool headerQueued = false;
Clip playing;
std::uint64_t playingId = 0;
Clock::time_point playingEndsBy;

// Takes the buffer back from the device, silencing it at once if it still plays.
void Silence()
{
  if (!headerQueued)
    return;
  waveOutReset(device);
  waveOutUnprepareHeader(device, &header, sizeof header);
  headerQueued = false;
  playing = nullptr;
}

// Whether the device has played every sample of its buffer. The driver marks the buffer done
// when it hands it back; the position says how far playback has really got, which is what a
// wait for a cue's end is about.
bool BufferPlayed()
{
  // Written by the driver's own thread.
  if (!(static_cast<volatile DWORD&>(header.dwFlags) & WHDR_DONE))
    return false;
  MMTIME position{};
  position.wType = TIME_SAMPLES;
  if (waveOutGetPosition(device, &position, sizeof position) != MMSYSERR_NOERROR)
    return true;
  // A driver may answer in bytes instead of the samples asked for.
  if (position.wType == TIME_BYTES)
    return position.u.cb >= header.dwBufferLength;
  return position.wType != TIME_SAMPLES ||
         position.u.sample >= header.dwBufferLength / sizeof(std::int16_t);
}

} // namespace

bool DeviceInit(int rate)
{
  if (device)
    return true;
  WAVEFORMATEX format{};
  format.wFormatTag = WAVE_FORMAT_PCM;
  format.nChannels = 1;
  format.nSamplesPerSec = static_cast<DWORD>(rate);
  format.wBitsPerSample = 16;
  format.nBlockAlign = 2;
  format.nAvgBytesPerSec = format.nSamplesPerSec * format.nBlockAlign;
  // No callback: the game polls the buffer's flags.
  MMRESULT result = waveOutOpen(&device, WAVE_MAPPER, &format, 0, 0, CALLBACK_NULL);
  if (result != MMSYSERR_NOERROR) {
    char why[MAXERRORLENGTH] = "";
    waveOutGetErrorTextA(result, why, sizeof why);
    // waveOut's own words, as it said them.
    TellPlayer(Fill(Translate("no sound (%s); playing on in text"), {why}));
    device = nullptr;
    return false;
  }
  deviceRate = rate;
  return true;
}

// The device is opened, and any failure told, within DeviceInit.
void DeviceTellStart(std::chrono::milliseconds) {}

void DeviceStart(const Clip& clip, std::uint64_t id)
{
  if (!device)
    return;
  Silence();
  header = WAVEHDR{};
  // A const buffer: waveOut only reads the samples it is given.
  header.lpData = reinterpret_cast<LPSTR>(const_cast<std::int16_t*>(clip->data()));
  // Sounds are bounded by the largest file we read, far below what a DWORD holds.
  header.dwBufferLength = static_cast<DWORD>(clip->size() * sizeof(std::int16_t));
  if (waveOutPrepareHeader(device, &header, sizeof header) != MMSYSERR_NOERROR)
    return;
  if (waveOutWrite(device, &header, sizeof header) != MMSYSERR_NOERROR) {
    waveOutUnprepareHeader(device, &header, sizeof header);
    return;
  }
  headerQueued = true;
  playing = clip;
  playingId = id;
  playingEndsBy = Clock::now() + ClipLength(*clip, deviceRate) + finishMargin;
}

bool DeviceFinished(std::uint64_t id)
{
  return !device || !headerQueued || id != playingId || BufferPlayed() ||
         Clock::now() >= playingEndsBy;
}

void DeviceClose()
{
  if (!device)
    return;
  Silence();
  waveOutClose(device);
  device = nullptr;
}

bool DeviceHeld()
{
  return device != nullptr;
}
