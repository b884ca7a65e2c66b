#include "audio/file.h"

#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

bool ReadWholeFile(const char* name, std::size_t maxBytes, std::vector<std::uint8_t>& out)
{
  out.clear();
  // O_NONBLOCK so that a FIFO put in a sound file's place cannot stall the open.
  int fd = open(name, O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY);
  if (fd == -1)
    return false;
  struct stat st;
  bool ok = fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && st.st_size >= 0 &&
            static_cast<std::uintmax_t>(st.st_size) <= maxBytes;
  if (ok) {
    out.resize(static_cast<std::size_t>(st.st_size));
    std::size_t got = 0;
    while (got < out.size()) {
      ssize_t n = read(fd, out.data() + got, out.size() - got);
      if (n > 0)
        got += static_cast<std::size_t>(n);
      else if (n == -1 && errno == EINTR)
        continue;
      else
        break;
    }
    // A file cut short while we read it is as untrustworthy as a damaged one.
    ok = got == out.size();
  }
  close(fd);
  if (!ok)
    out.clear();
  return ok;
}
