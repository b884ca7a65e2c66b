/*
 * Turns what the game should play and what a device recorded into the same form, vectors of 16-bit
 * samples, so that the two can be compared. Files go through the game's own WAV and bank readers,
 * raw captures straight through ToSamples. A monitor recording starts in StartRecording, which
 * runs parec into a file or, when timed, into a pipe that a reader thread empties. That thread
 * shares the sample vectors with the caller under the recording's lock. StopRecording waits for
 * late samples, then ends parec and joins the thread before it returns the result.
 */
#include "tests/support/recording.h"

#include "audio/formats/bank.h"
#include "audio/formats/little_endian.h"
#include "audio/formats/wav.h"
#include "tests/support/sound_servers.h"

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <fcntl.h>
#include <filesystem>
#include <optional>
#include <sys/stat.h>
#include <unistd.h>

using namespace std::chrono_literals;

Samples ToSamples(std::span<const std::uint8_t> bytes)
{
  // Integer division drops an odd last byte: 5 bytes make 2 samples.
  Samples s(bytes.size() / 2);
  for (std::size_t i = 0; i < s.size(); ++i)
    s[i] = static_cast<std::int16_t>(ReadU16(&bytes[2 * i]));
  return s;
}

Bytes SampleBytes(std::span<const std::int16_t> samples)
{
  Bytes bytes;
  bytes.reserve(samples.size() * 2);
  for (std::int16_t v : samples) {
    // Unsigned first, so that the shift yields the plain high byte: -2 becomes 0xfffe and is
    // written as fe ff.
    auto u = static_cast<std::uint16_t>(v);
    bytes.push_back(static_cast<std::uint8_t>(u & 0xff));
    bytes.push_back(static_cast<std::uint8_t>(u >> 8));
  }
  return bytes;
}

Samples WavSamples(const Bytes& wav)
{
  // The game's own reader: a file it would refuse, or one in another format than the 16-bit mono
  // every sound of the game's is, gives nothing to look for.
  std::optional<WavSound> sound = ParseWav(wav);
  if (!sound || sound->bits != 16 || sound->channels != 1 || sound->floating)
    return {};
  return ToSamples(sound->pcm);
}

Samples WavFileSamples(const std::string& path)
{
  return WavSamples(ReadBytes(path));
}

Samples BankWord(const std::string& bankPath, int index)
{
  auto bytes = ReadBytes(bankPath);
  auto words = ParseBank(bytes);
  // The sign is checked before the cast, which would turn -1 into a huge index.
  if (!words || index < 0 || static_cast<std::size_t>(index) >= words->size())
    return {};
  auto word = (*words)[static_cast<std::size_t>(index)];
  return WavSamples({word.begin(), word.end()});
}

std::vector<WordFile> BankWordFiles(const std::string& bankPath, const std::string& dir)
{
  auto bytes = ReadBytes(bankPath);
  auto entries = ParseBank(bytes);
  std::vector<WordFile> words;
  if (!entries)
    return words;
  std::filesystem::create_directories(dir);
  for (std::size_t i = 0; i < entries->size(); ++i) {
    const auto& entry = (*entries)[i];
    // Files are numbered from 1, as in WordHeard: entry 0 becomes 1.wav. An entry that WavSamples
    // refuses is still written, with empty pcm.
    WordFile w{dir + "/" + std::to_string(i + 1) + ".wav",
               WavSamples({entry.begin(), entry.end()})};
    WriteBytes(w.file, entry);
    words.push_back(std::move(w));
  }
  return words;
}

Samples RawFileSamples(const std::string& path)
{
  auto bytes = ReadBytes(path);
  return ToSamples(bytes);
}

Heard WordHeard(const std::string& gameDir, int number, bool wholly)
{
  return {"word " + std::to_string(number), BankWord(gameDir + "/Numbers.fsb", number - 1), wholly};
}

Heard CueHeard(const std::string& gameDir, const std::string& file, bool wholly)
{
  return {file, WavFileSamples(gameDir + "/" + file), wholly};
}

// ---- a server's monitor, recorded

namespace {

// Counts samples from the file's size alone, so polling a growing recording stays cheap; a file
// that cannot be examined counts as empty.
std::size_t FileSamples(const std::string& path)
{
  struct stat st = {};
  return stat(path.c_str(), &st) == 0 ? static_cast<std::size_t>(st.st_size) / 2 : 0;
}

// Reads the recorder's pipe to its end, dating every read on arrival.
void ReadMonitor(MonitorRecording* r)
{
  Bytes buf(4096);
  std::size_t carry = 0; // a sample's first byte, left over from the read before
  for (;;) {
    // Reads in behind the carried byte, so that a sample split between two reads is whole again.
    ssize_t n = read(r->fd, buf.data() + carry, buf.size() - carry);
    if (n <= 0)
      return;
    const Clock::time_point now = Clock::now();
    const std::size_t have = carry + static_cast<std::size_t>(n);
    // With 5 bytes in hand, 4 become two samples and the fifth moves to buf[0] for the next read.
    const Samples got = ToSamples({buf.data(), have - have % 2});
    bool sound = std::any_of(got.begin(), got.end(),
                             [&](std::int16_t v) { return std::abs(v) > r->options.loud; });
    {
      // One lock for all three vectors keeps them in step. readEnd is cumulative: reads of 100 and
      // 50 samples add 100 and 150.
      std::lock_guard guard(r->lock);
      r->samples.insert(r->samples.end(), got.begin(), got.end());
      r->readAt.push_back(now);
      r->readEnd.push_back(r->samples.size());
    }
    if (sound)
      r->loudAt = now.time_since_epoch().count();
    carry = have % 2;
    if (carry)
      buf[0] = buf[have - 1];
  }
}

std::size_t Arrived(const MonitorRecording& r)
{
  if (!r.options.timed)
    return FileSamples(r.file);
  std::lock_guard guard(r.lock);
  return r.samples.size();
}

void StopRecorder(MonitorRecording& r)
{
  // The order matters: parec's end closes the pipe's last write end, which lets the reader finish,
  // and only then may its descriptor be closed.
  EndProgram(r.pid);
  if (r.reader.joinable())
    r.reader.join();
  if (r.fd >= 0)
    close(r.fd);
  r.fd = -1;
}

} // namespace

MonitorRecording::~MonitorRecording()
{
  StopRecorder(*this);
}

std::unique_ptr<MonitorRecording> StartRecording(SoundServer& server, std::string& why,
                                                 const RecordingOptions& options)
{
  static int count = 0;
  auto recording = std::make_unique<MonitorRecording>();
  recording->options = options;
  int out = -1;
  if (options.timed) {
    int fds[2];
    if (pipe2(fds, O_CLOEXEC) != 0) {
      why = "no pipe for the recorder";
      return nullptr;
    }
    // Held by the recording from here on, so an early return closes it through the destructor.
    recording->fd = fds[0];
    out = fds[1];
  } else {
    recording->file = server.dir + "/monitor-" + std::to_string(++count) + ".raw";
    out = open(recording->file.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    if (out < 0) {
      why = "could not create " + recording->file;
      return nullptr;
    }
  }
  // A low latency asked for keeps PulseAudio's null sink from rendering far ahead, and so a
  // sound from starting late; PipeWire's quantum is fixed and ignores it.
  recording->pid =
      StartClient(server,
                  {"parec", "--device=" + server.sink + ".monitor", "--raw", "--format=s16le",
                   "--rate=" + std::to_string(options.rate), "--channels=1",
                   "--latency-msec=" + std::to_string(options.latencyMs)},
                  out);
  // Our copy of the write end must go, or the reader would never see the pipe's end and joining it
  // would hang.
  close(out);
  if (options.timed)
    recording->reader = std::thread(ReadMonitor, recording.get());
  for (auto deadline = Clock::now() + 5s; Arrived(*recording) == 0;) {
    if (!Alive(recording->pid) || Clock::now() > deadline) {
      why = "no samples came from the monitor" + ClientLog(server, "parec");
      return nullptr;
    }
    std::this_thread::sleep_for(1ms);
  }
  // This time and count are the origin from which RenderedBy reckons.
  recording->firstAt = Clock::now();
  recording->firstSamples = Arrived(*recording);
  return recording;
}

Samples RecordedSoFar(const MonitorRecording& recording)
{
  if (!recording.options.timed)
    return RawFileSamples(recording.file);
  std::lock_guard guard(recording.lock);
  return recording.samples;
}

Clock::time_point LastSoundAt(const MonitorRecording& recording)
{
  return Clock::time_point(Clock::duration(recording.loudAt.load()));
}

std::size_t RenderedBy(const MonitorRecording& recording, Clock::time_point when)
{
  auto since = std::chrono::duration_cast<std::chrono::microseconds>(when - recording.firstAt);
  // At 22050 Hz with 220 first samples, two seconds later gives 220 + 44100 = 44320. A time before
  // firstAt counts as zero elapsed.
  auto inTime = recording.firstSamples + static_cast<std::size_t>(std::max<long long>(
                                             0, since.count() * recording.options.rate / 1000000));
  return std::max(Arrived(recording), inTime);
}

Samples StopRecording(MonitorRecording& recording)
{
  // Two of PipeWire's quanta, twenty of the recorder's 10 ms past what the sink has rendered by
  // now: what played before this call has been handed over by then, even to a recorder that
  // has fallen behind. A recorder whose server is gone stops at once.
  const std::size_t wanted = RenderedBy(recording, Clock::now()) + 2048;
  for (auto deadline = Clock::now() + 2s;
       Arrived(recording) < wanted && Alive(recording.pid) && Clock::now() < deadline;)
    std::this_thread::sleep_for(2ms);
  // Stopped before the samples are taken, so that a timed reader has drained the pipe. After the
  // two-second limit the result may be shorter than wanted.
  StopRecorder(recording);
  return RecordedSoFar(recording);
}
