#include "audio/formats/file.h"

#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

// The words below are told to the player inside a sentence, in the player's language; this marks
// them for the translators' catalogue (po/), as the sound layer's N_ does.
#define N_(text) text

namespace {

bool Refuse(const char** why, const char* reason)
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

const char* Examine(int fd, std::size_t maxBytes, std::vector<std::uint8_t>& out)
{
  struct stat st;
  if (fstat(fd, &st) != 0)
    return N_("unreadable");
  if (!S_ISREG(st.st_mode) || st.st_size < 0)
    return N_("not an ordinary file");
  if (static_cast<std::uintmax_t>(st.st_size) > maxBytes)
    return N_("too large");
  out.resize(static_cast<std::size_t>(st.st_size));
  // A file cut short while we read it is as untrustworthy as a damaged one.
  if (!ReadAll(fd, out))
    return N_("unreadable");
  return nullptr;
}

} // namespace

bool ReadWholeFile(const char* name, std::size_t maxBytes, std::vector<std::uint8_t>& out,
                   const char** why)
{
  out.clear();
  // O_NONBLOCK so that a FIFO put in a sound file's place cannot stall the open.
  int fd = open(name, O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY);
  if (fd == -1)
    // A dangling link or a folder on the way that is not there: the file is not there either.
    return Refuse(why, errno == ENOENT || errno == ENOTDIR ? "missing" : "unreadable");
  const char* refused = Examine(fd, maxBytes, out);
  close(fd);
  if (!refused)
    return true;
  out.clear();
  return Refuse(why, refused);
}
