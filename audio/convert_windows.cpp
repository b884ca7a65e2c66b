// Windows has no SDL: the plain converter, which takes the device's own rate only.
#include "audio/convert.h"

#include "audio/pcm_convert.h"

std::optional<Pcm> ConvertForDevice(const WavSound& wav, int deviceRate)
{
  return ToDeviceSamples(wav, deviceRate);
}
