// The tests' own sound card: an ALSA plug-in (ioplug) that takes frames in real time, as a card's
// DAC does, paced by CLOCK_MONOTONIC, at one fixed rate and channel count, so that alsa-lib's
// `plug` converts to it as it does to a real card. What it has played (not what it was given:
// frames still in its buffer when the stream is dropped are never played) goes to a raw file,
// and each open, start, stop, underrun and close, dated, to a file of events beside it.
//
//   pcm_type.gbe_card { lib "/path/libasound_module_pcm_gbe_card.so" }
//   pcm.card {
//     type gbe_card
//     file "/path/played.raw"  # S16_LE interleaved; events in played.raw.events
//     rate 48000               # the one rate it takes
//     channels 2               # the one channel count it takes
//     exclusive true           # a second opener gets EBUSY, as at a card without a mixer
//     speed 0.5                # plays this many times as fast as its rate says
//     stall 200                # stops taking frames once it has played this many ms of
//                              # sound since a start, as a card stuck in its driver
//     format S16_LE            # the one sample format it takes; it plays S16_LE alone, and
//                              # any other is there to be refused
//     access "mmap"            # only mapped access, as some cards; "rw+mmap" takes both
//     refuse "hw_params"       # refuses the settings as a whole when they are applied
//                              # ("hw_params"), or playback settings other than the defaults
//                              # that come with them ("sw_params")
//   }
//
// Lines of the events file: "<what> <CLOCK_MONOTONIC ns> <frames in the raw file so far>".
#include <alsa/asoundlib.h>
#include <alsa/pcm_external.h>

#include <cerrno>
#include <cinttypes>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <fcntl.h>
#include <poll.h>
#include <string>
#include <sys/file.h>
#include <sys/timerfd.h>
#include <unistd.h>
#include <vector>

namespace {

struct Card {
  snd_pcm_ioplug_t io{};
  unsigned rate = 48000;
  unsigned channels = 2;
  snd_pcm_format_t format = SND_PCM_FORMAT_S16_LE;
  bool mmapOnly = false;
  bool refuseHw = false;
  bool refuseSw = false;
  double speed = 1.0;
  long stallMs = 0;
  int dataFd = -1;
  int eventFd = -1;
  int lockFd = -1;
  int timerFd = -1;
  std::vector<std::int16_t> ring; // what it was given and has not played yet, by frame
  snd_pcm_uframes_t boundary = 0;
  std::uint64_t given = 0;  // frames handed over since the last prepare
  std::uint64_t played = 0; // of those, frames played
  std::uint64_t fileFrames = 0;
  std::int64_t startNs = 0;
  bool running = false;
};

std::int64_t NowNs()
{
  timespec t{};
  clock_gettime(CLOCK_MONOTONIC, &t);
  return static_cast<std::int64_t>(t.tv_sec) * 1000000000 + t.tv_nsec;
}

void Event(Card& c, const char* what)
{
  if (c.eventFd < 0)
    return;
  char line[128];
  int n =
      std::snprintf(line, sizeof line, "%s %" PRId64 " %" PRIu64 "\n", what, NowNs(), c.fileFrames);
  if (n > 0 && write(c.eventFd, line, static_cast<std::size_t>(n)) < 0)
    return;
}

void WriteAll(int fd, const void* data, std::size_t bytes)
{
  const char* p = static_cast<const char*>(data);
  while (bytes > 0) {
    ssize_t done = write(fd, p, bytes);
    if (done <= 0)
      return;
    p += done;
    bytes -= static_cast<std::size_t>(done);
  }
}

// Plays, up to now, what it was given: into the file, from the ring.
void PlayUntil(Card& c, std::uint64_t upTo)
{
  snd_pcm_uframes_t size = c.io.buffer_size;
  while (c.played < upTo) {
    std::uint64_t at = c.played % size;
    std::uint64_t n = std::min<std::uint64_t>(upTo - c.played, size - at);
    WriteAll(c.dataFd, c.ring.data() + at * c.channels, n * c.channels * sizeof(std::int16_t));
    c.played += n;
    c.fileFrames += n;
  }
}

// Frames the clock says have been played since the start, however much there was to play.
std::uint64_t ClockFrames(const Card& c)
{
  double seconds = static_cast<double>(NowNs() - c.startNs) / 1e9;
  if (c.stallMs > 0)
    seconds = std::min(seconds * c.speed, static_cast<double>(c.stallMs) / 1000.0);
  else
    seconds *= c.speed;
  return static_cast<std::uint64_t>(seconds * c.rate);
}

snd_pcm_sframes_t Pointer(snd_pcm_ioplug_t* io)
{
  auto& c = *static_cast<Card*>(io->private_data);
  if (c.running) {
    std::uint64_t clock = ClockFrames(c);
    PlayUntil(c, std::min(clock, c.given));
    // Ran dry: a card stops there, and the stream is in underrun until prepared again.
    if (clock > c.given) {
      c.running = false;
      Event(c, "xrun");
      return -EPIPE;
    }
  }
  return static_cast<snd_pcm_sframes_t>(c.boundary ? c.played % c.boundary : c.played);
}

int Start(snd_pcm_ioplug_t* io)
{
  auto& c = *static_cast<Card*>(io->private_data);
  c.startNs = NowNs();
  c.running = true;
  Event(c, "start");
  return 0;
}

int Stop(snd_pcm_ioplug_t* io)
{
  auto& c = *static_cast<Card*>(io->private_data);
  if (c.running) {
    PlayUntil(c, std::min(ClockFrames(c), c.given));
    c.running = false;
    Event(c, "stop");
  }
  return 0;
}

snd_pcm_sframes_t Transfer(snd_pcm_ioplug_t* io, const snd_pcm_channel_area_t* areas,
                           snd_pcm_uframes_t offset, snd_pcm_uframes_t size)
{
  auto& c = *static_cast<Card*>(io->private_data);
  snd_pcm_uframes_t ringFrames = io->buffer_size;
  for (snd_pcm_uframes_t f = 0; f < size; ++f) {
    std::uint64_t to = (c.given + f) % ringFrames;
    for (unsigned ch = 0; ch < c.channels; ++ch) {
      const snd_pcm_channel_area_t& a = areas[ch];
      const auto* from = static_cast<const char*>(a.addr) + a.first / 8 + (offset + f) * a.step / 8;
      std::memcpy(&c.ring[to * c.channels + ch], from, sizeof(std::int16_t));
    }
  }
  c.given += size;
  return static_cast<snd_pcm_sframes_t>(size);
}

int Prepare(snd_pcm_ioplug_t* io)
{
  auto& c = *static_cast<Card*>(io->private_data);
  c.given = 0;
  c.played = 0;
  c.running = false;
  return 0;
}

int HwParams(snd_pcm_ioplug_t* io, snd_pcm_hw_params_t*)
{
  auto& c = *static_cast<Card*>(io->private_data);
  if (c.refuseHw)
    return -EIO;
  c.ring.assign(io->buffer_size * c.channels, 0);
  // Woken once a period, as a card's interrupt wakes a program that waits on it.
  auto periodNs = static_cast<long>(static_cast<double>(io->period_size) * 1e9 / c.rate / c.speed);
  itimerspec every{};
  every.it_interval.tv_sec = periodNs / 1000000000;
  every.it_interval.tv_nsec = periodNs % 1000000000;
  every.it_value = every.it_interval;
  timerfd_settime(c.timerFd, 0, &every, nullptr);
  return 0;
}

int SwParams(snd_pcm_ioplug_t* io, snd_pcm_sw_params_t* params)
{
  auto& c = *static_cast<Card*>(io->private_data);
  // alsa-lib applies the playback settings' defaults with the settings: those it takes.
  snd_pcm_uframes_t silence = 0;
  if (c.refuseSw && (snd_pcm_sw_params_get_silence_size(params, &silence) < 0 || silence > 0))
    return -EIO;
  snd_pcm_sw_params_get_boundary(params, &c.boundary);
  return 0;
}

int PollRevents(snd_pcm_ioplug_t* io, struct pollfd* pfd, unsigned int nfds,
                unsigned short* revents)
{
  auto& c = *static_cast<Card*>(io->private_data);
  std::uint64_t ticks = 0;
  if (nfds > 0 && (pfd[0].revents & POLLIN) && read(c.timerFd, &ticks, sizeof ticks) < 0)
    ticks = 0;
  // Whoever waits looks at the buffer again: room there is, or it waits once more.
  *revents = nfds > 0 && (pfd[0].revents & POLLIN) ? POLLOUT : 0;
  return 0;
}

int Close(snd_pcm_ioplug_t* io)
{
  auto* c = static_cast<Card*>(io->private_data);
  Stop(io);
  Event(*c, "close");
  for (int fd : {c->dataFd, c->eventFd, c->lockFd, c->timerFd})
    if (fd >= 0)
      close(fd);
  delete c;
  return 0;
}

snd_pcm_ioplug_callback_t Callbacks()
{
  snd_pcm_ioplug_callback_t cb{};
  cb.start = Start;
  cb.stop = Stop;
  cb.pointer = Pointer;
  cb.transfer = Transfer;
  cb.close = Close;
  cb.hw_params = HwParams;
  cb.sw_params = SwParams;
  cb.prepare = Prepare;
  cb.poll_revents = PollRevents;
  return cb;
}

const snd_pcm_ioplug_callback_t callbacks = Callbacks();

int Constrain(Card& c)
{
  static const unsigned access[] = {SND_PCM_ACCESS_MMAP_INTERLEAVED, SND_PCM_ACCESS_RW_INTERLEAVED};
  const unsigned format[] = {static_cast<unsigned>(c.format)};
  auto frameBytes = static_cast<unsigned>(snd_pcm_format_physical_width(c.format) / 8) * c.channels;
  int err =
      snd_pcm_ioplug_set_param_list(&c.io, SND_PCM_IOPLUG_HW_ACCESS, c.mmapOnly ? 1 : 2, access);
  if (err >= 0)
    err = snd_pcm_ioplug_set_param_list(&c.io, SND_PCM_IOPLUG_HW_FORMAT, 1, format);
  if (err >= 0)
    err =
        snd_pcm_ioplug_set_param_minmax(&c.io, SND_PCM_IOPLUG_HW_CHANNELS, c.channels, c.channels);
  if (err >= 0)
    err = snd_pcm_ioplug_set_param_minmax(&c.io, SND_PCM_IOPLUG_HW_RATE, c.rate, c.rate);
  if (err >= 0)
    err = snd_pcm_ioplug_set_param_minmax(&c.io, SND_PCM_IOPLUG_HW_PERIOD_BYTES, 32 * frameBytes,
                                          65536 * frameBytes);
  if (err >= 0)
    err = snd_pcm_ioplug_set_param_minmax(&c.io, SND_PCM_IOPLUG_HW_PERIODS, 2, 1024);
  if (err >= 0)
    err = snd_pcm_ioplug_set_param_minmax(&c.io, SND_PCM_IOPLUG_HW_BUFFER_BYTES, 64 * frameBytes,
                                          1 << 22);
  return err;
}

int ReadConfig(Card& c, snd_config_t* conf, std::string& file, bool& exclusive)
{
  snd_config_iterator_t i, next;
  snd_config_for_each(i, next, conf)
  {
    snd_config_t* n = snd_config_iterator_entry(i);
    const char* id = nullptr;
    if (snd_config_get_id(n, &id) < 0)
      continue;
    std::string key = id;
    long value = 0;
    double real = 0;
    const char* text = nullptr;
    int err = 0;
    if (key == "comment" || key == "type" || key == "hint")
      continue;
    if (key == "file") {
      err = snd_config_get_string(n, &text);
      if (err >= 0)
        file = text;
    } else if (key == "rate" || key == "channels" || key == "stall") {
      err = snd_config_get_integer(n, &value);
      if (err >= 0 && value < 0)
        err = -EINVAL;
      if (key == "rate")
        c.rate = static_cast<unsigned>(value);
      else if (key == "channels")
        c.channels = static_cast<unsigned>(value);
      else
        c.stallMs = value;
    } else if (key == "speed") {
      err = snd_config_get_ireal(n, &real);
      if (err >= 0 && real <= 0)
        err = -EINVAL;
      c.speed = real;
    } else if (key == "format" || key == "access" || key == "refuse") {
      err = snd_config_get_string(n, &text);
      std::string word = err >= 0 ? text : "";
      if (key == "format") {
        c.format = snd_pcm_format_value(word.c_str());
        if (c.format == SND_PCM_FORMAT_UNKNOWN || snd_pcm_format_physical_width(c.format) <= 0)
          err = -EINVAL;
      } else if (key == "access") {
        c.mmapOnly = word == "mmap";
        if (word != "mmap" && word != "rw+mmap")
          err = -EINVAL;
      } else {
        c.refuseHw = word == "hw_params";
        c.refuseSw = word == "sw_params";
        if (!c.refuseHw && !c.refuseSw && !word.empty())
          err = -EINVAL;
      }
    } else if (key == "exclusive") {
      err = snd_config_get_bool(n);
      exclusive = err > 0;
    } else {
      err = -EINVAL;
    }
    if (err < 0) {
      SNDERR("gbe_card: bad value for %s", id);
      return -EINVAL;
    }
  }
  if (file.empty() || c.rate == 0 || c.channels == 0) {
    SNDERR("gbe_card: needs a file, a rate and a channel count");
    return -EINVAL;
  }
  return 0;
}

int OpenCard(snd_pcm_t** pcmp, const char* name, snd_config_t* conf, snd_pcm_stream_t stream,
             int mode)
{
  if (stream != SND_PCM_STREAM_PLAYBACK)
    return -EINVAL;
  auto* c = new Card;
  std::string file;
  bool exclusive = false;
  int err = ReadConfig(*c, conf, file, exclusive);
  if (err < 0) {
    delete c;
    return err;
  }
  if (exclusive) {
    c->lockFd = open((file + ".lock").c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0666);
    if (c->lockFd < 0 || flock(c->lockFd, LOCK_EX | LOCK_NB) < 0) {
      if (c->lockFd >= 0)
        close(c->lockFd);
      delete c;
      return -EBUSY;
    }
  }
  c->dataFd = open(file.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0666);
  c->eventFd = open((file + ".events").c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0666);
  c->timerFd = timerfd_create(CLOCK_MONOTONIC, TFD_NONBLOCK | TFD_CLOEXEC);
  off_t bytes = c->dataFd >= 0 ? lseek(c->dataFd, 0, SEEK_END) : -1;
  if (c->dataFd < 0 || c->eventFd < 0 || c->timerFd < 0 || bytes < 0) {
    for (int fd : {c->dataFd, c->eventFd, c->lockFd, c->timerFd})
      if (fd >= 0)
        close(fd);
    delete c;
    return -EIO;
  }
  c->fileFrames = static_cast<std::uint64_t>(bytes) / (std::uint64_t{2} * c->channels);
  c->io.version = SND_PCM_IOPLUG_VERSION;
  c->io.name = "the tests' own paced card";
  c->io.callback = &callbacks;
  c->io.private_data = c;
  c->io.poll_fd = c->timerFd;
  c->io.poll_events = POLLIN;
  c->io.flags = SND_PCM_IOPLUG_FLAG_MONOTONIC | SND_PCM_IOPLUG_FLAG_BOUNDARY_WA;
  err = snd_pcm_ioplug_create(&c->io, name, stream, mode);
  if (err < 0) {
    for (int fd : {c->dataFd, c->eventFd, c->lockFd, c->timerFd})
      if (fd >= 0)
        close(fd);
    delete c;
    return err;
  }
  err = Constrain(*c);
  if (err < 0) {
    snd_pcm_ioplug_delete(&c->io);
    return err;
  }
  Event(*c, "open");
  *pcmp = c->io.pcm;
  return 0;
}

} // namespace

extern "C" {
SND_PCM_PLUGIN_DEFINE_FUNC(gbe_card)
{
  (void)root;
  return OpenCard(pcmp, name, conf, stream, mode);
}
SND_PCM_PLUGIN_SYMBOL(gbe_card);
}
