// Put into the game with LD_PRELOAD by the tests of how it ends: a '!' typed at it makes the
// fault GBE_FAULT names happen on the game's own thread, in the middle of its key read, as a
// fault of the game's own would. GBE_FAULT=device-stack instead runs the device thread's stack
// out as it opens an ALSA device, as a library's deep recursion would; device-stack-size has it
// say there, on standard error, how large its stack is.
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <dlfcn.h>
#include <exception>
#include <limits>
#include <pthread.h>
#include <string>
#include <sys/mman.h>
#include <unistd.h>

namespace {

void Fault(const char* what)
{
  if (std::strcmp(what, "terminate") == 0)
    std::terminate();
  if (std::strcmp(what, "abort") == 0)
    std::abort();
  if (std::strcmp(what, "segv") == 0) {
    int* volatile nowhere = nullptr;
    *nowhere = 1;
  }
  if (std::strcmp(what, "bus") == 0) {
    // A page of an empty file: it is mapped, but there is nothing behind it.
    int fd = memfd_create("gbe-fault", 0);
    auto* page = static_cast<volatile char*>(mmap(nullptr, 4096, PROT_READ, MAP_SHARED, fd, 0));
    if (page != MAP_FAILED)
      (void)page[0];
  }
  if (std::strcmp(what, "fpe") == 0) {
    // Both unknown to the compiler, which would otherwise turn 1 / x into a comparison.
    volatile int one = 1, zero = 0;
    volatile int quotient = one / zero;
    (void)quotient;
  }
  if (std::strcmp(what, "ill") == 0) {
#if defined(__x86_64__) || defined(__i386__)
    asm volatile("ud2");
#else
    std::raise(SIGILL);
#endif
  }
}

// Deep enough to run out of any stack: each frame holds a page the compiler cannot drop.
int Recurse(int depth)
{
  volatile char frame[4096];
  frame[0] = static_cast<char>(depth);
  if (depth == std::numeric_limits<int>::max())
    return frame[0];
  return Recurse(depth + 1) + frame[0];
}

} // namespace

extern "C" int snd_pcm_open(void** pcm, const char* name, int stream, int mode)
{
  using Open = int (*)(void**, const char*, int, int);
  static Open realOpen = reinterpret_cast<Open>(dlsym(RTLD_NEXT, "snd_pcm_open"));
  const char* what = std::getenv("GBE_FAULT");
  if (what && std::strcmp(what, "device-stack") == 0)
    return Recurse(0);
  pthread_attr_t attr;
  std::size_t size = 0;
  if (what && std::strcmp(what, "device-stack-size") == 0 &&
      pthread_getattr_np(pthread_self(), &attr) == 0) {
    pthread_attr_getstacksize(&attr, &size);
    pthread_attr_destroy(&attr);
    std::string said = "device thread stack: " + std::to_string(size) + "\n";
    (void)write(STDERR_FILENO, said.data(), said.size());
  }
  return realOpen(pcm, name, stream, mode);
}

extern "C" ssize_t read(int fd, void* buf, size_t count)
{
  using Read = ssize_t (*)(int, void*, size_t);
  static Read realRead = reinterpret_cast<Read>(dlsym(RTLD_NEXT, "read"));
  ssize_t n = realRead(fd, buf, count);
  const char* what = std::getenv("GBE_FAULT");
  if (fd == STDIN_FILENO && n == 1 && *static_cast<char*>(buf) == '!' && what)
    Fault(what);
  return n;
}
