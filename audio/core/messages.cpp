#include "audio/core/messages.h"

#include <cstddef>
#include <vector>

#ifdef GBE_USE_GETTEXT
#include <climits>
#include <clocale>
#include <cstring>
#include <libintl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

constexpr const char* domain = "guess-by-ear";

bool IsFolder(const std::string& path)
{
  struct stat st;
  return stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

// The catalogues lie where the program is: in a locale folder beside it, as in the build tree's
// game folder, or where it was installed to, found from the program's own place so that an
// install into any prefix finds its own.
std::string CatalogueFolder()
{
  char self[PATH_MAX];
  ssize_t n = readlink("/proc/self/exe", self, sizeof self - 1);
  if (n <= 0)
    return GBE_LOCALE_FROM_PROGRAM;
  std::string folder(self, static_cast<std::size_t>(n));
  folder.erase(folder.rfind('/') + 1);
  if (IsFolder(folder + "locale"))
    return folder + "locale";
  std::string installed = GBE_LOCALE_FROM_PROGRAM;
  return installed.front() == '/' ? installed : folder + installed;
}

} // namespace

void ChooseLanguage()
{
  // LC_NUMERIC stays C: alsa-lib reads its configuration's numbers with the C library.
  std::setlocale(LC_MESSAGES, "");
  std::setlocale(LC_CTYPE, "");
  bindtextdomain(domain, CatalogueFolder().c_str());
  textdomain(domain);
  // With no catalogue of ours for the player's language, the game speaks English: then so do
  // the libraries whose words it passes on (the C library's reason a device is missing), and
  // every line is in one language.
  const char* probe = "Tries: %s\n";
  if (std::strcmp(gettext(probe), probe) == 0) {
    std::setlocale(LC_MESSAGES, "C");
    std::setlocale(LC_CTYPE, "C");
  }
}

const char* Translate(const char* message)
{
  return gettext(message);
}

#else

// The Windows build speaks English only.
void ChooseLanguage() {}

const char* Translate(const char* message)
{
  return message;
}

#endif

std::string Fill(const char* message, std::initializer_list<std::string> words)
{
  std::vector<const std::string*> given;
  for (const std::string& w : words)
    given.push_back(&w);
  std::string out;
  std::size_t next = 0;
  for (const char* p = message; *p; ++p) {
    if (p[0] == '%' && p[1] == 's') {
      if (next < given.size())
        out += *given[next];
      ++next;
      ++p;
      continue;
    }
    // %1$s: the translation puts the words in an order of its own.
    if (p[0] == '%' && p[1] >= '1' && p[1] <= '9' && p[2] == '$' && p[3] == 's') {
      auto at = static_cast<std::size_t>(p[1] - '1');
      if (at < given.size())
        out += *given[at];
      p += 3;
      continue;
    }
    out += *p;
  }
  return out;
}
