#include "audio/core/tell.h"

#include "audio/core/messages.h"

#ifdef _WIN32
#include <cstdio>
#else
#include <unistd.h>
#endif

void TellPlayer(const std::string& message)
{
  std::string line = "guess-by-ear: " + message + "\n";
#ifdef _WIN32
  // The C runtime gives unbuffered stderr a buffer for the length of one call, so the line
  // reaches the console in one write, its line end translated.
  std::fputs(line.c_str(), stderr);
#else
  ssize_t ignored = write(STDERR_FILENO, line.data(), line.size());
  (void)ignored;
#endif
}

std::string ReasonText(Reason reason, const std::string& library)
{
  const char* words = ReasonWords(reason);
  // The library speaks the player's language by itself, as far as it can.
  return words ? Translate(words) : library;
}
