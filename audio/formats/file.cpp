#include "audio/formats/file.h"

#include <optional>

#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

bool Refuse(Reason* why, Reason reason)
{
  if (why)
    *why = reason;
  return false;
}

// Reads the rest of an open regular file; false if it ends sooner than its size said.
bool ReadAll(int fd, std::vector<std::uint8_t>& out)
{
  std::size_t got = 0;
  while (got < out.size()) {
    ssize_t n = read(fd, out.data() + got, out.size() - got);
    if (n > 0)
      got += static_cast<std::size_t>(n);
    else if (n == -1 && errno == EINTR)
      continue;
    else
      return false;
  }
  return true;
}

std::optional<Reason> Examine(int fd, std::size_t maxBytes, std::vector<std::uint8_t>& out)
{
  struct stat st;
  if (fstat(fd, &st) != 0)
    return Reason::unreadable;
  if (!S_ISREG(st.st_mode) || st.st_size < 0)
    return Reason::notOrdinaryFile;
  if (static_cast<std::uintmax_t>(st.st_size) > maxBytes)
    return Reason::tooLarge;
  out.resize(static_cast<std::size_t>(st.st_size));
  // A file cut short while we read it is as untrustworthy as a damaged one.
  if (!ReadAll(fd, out))
    return Reason::unreadable;
  return std::nullopt;
}

} // namespace

bool ReadWholeFile(const char* name, std::size_t maxBytes, std::vector<std::uint8_t>& out,
                   Reason* why)
{
  out.clear();
  // O_NONBLOCK so that a FIFO put in a sound file's place cannot stall the open.
  int fd = open(name, O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY);
  if (fd == -1)
    // A dangling link or a folder on the way that is not there: the file is not there either.
    return Refuse(why, errno == ENOENT || errno == ENOTDIR ? Reason::missing : Reason::unreadable);
  std::optional<Reason> refused = Examine(fd, maxBytes, out);
  close(fd);
  if (!refused)
    return true;
  out.clear();
  return Refuse(why, *refused);
}
