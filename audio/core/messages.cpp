#include "audio/core/messages.h"

#include <cstddef>
#include <vector>

#ifdef GBE_USE_GETTEXT
#include "audio/formats/file.h"
#include "audio/formats/little_endian.h"

#include <climits>
#include <clocale>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <libintl.h>
#include <sys/stat.h>
#include <system_error>
#include <unistd.h>

namespace {

constexpr const char* domain = "guess-by-ear";
bool translating = false;
// Far more than three dozen short messages take.
constexpr std::size_t catalogueMaxBytes = 1u << 20;

// The C library trusts a catalogue's tables and reads wherever they point: one that is cut
// short or damaged would crash the game as it starts, and a FIFO in its place would hang it.
// So each catalogue is checked first, as GNU gettext's own reader lays it out: a header, two
// tables of (length, offset) pairs, each string with its NUL inside the file, and a hash table
// whose entries name strings that are there.
bool WholeCatalogue(const std::vector<std::uint8_t>& mo)
{
  if (mo.size() < 28)
    return false;
  bool swapped = ReadU32(mo.data()) == 0xde120495;
  if (!swapped && ReadU32(mo.data()) != 0x950412de)
    return false;
  auto word = [&](std::uint64_t at) -> std::uint64_t {
    std::uint32_t v = ReadU32(mo.data() + at);
    return swapped ? __builtin_bswap32(v) : v;
  };
  // Revision 0 holds no strings that depend on the system, which msgfmt writes only for
  // messages with <inttypes.h> macros: the game has none.
  if (word(4) != 0)
    return false;
  std::uint64_t count = word(8), originals = word(12), translations = word(16);
  std::uint64_t hashSize = word(20), hashAt = word(24);
  for (std::uint64_t table : {originals, translations}) {
    if (table + count * 8 > mo.size())
      return false;
    for (std::uint64_t i = 0; i < count; ++i) {
      std::uint64_t length = word(table + i * 8), at = word(table + i * 8 + 4);
      if (at + length >= mo.size() || mo[at + length] != 0)
        return false;
    }
  }
  if (hashSize > 0 && hashAt + hashSize * 4 > mo.size())
    return false;
  for (std::uint64_t i = 0; i < hashSize; ++i)
    if (word(hashAt + i * 4) > count)
      return false;
  return true;
}

// Every catalogue of the game's in the folder, in whichever language's folder the C library
// might look: is any of them damaged?
bool AnyDamaged(const std::string& folder)
{
  std::error_code ignored;
  for (const auto& language : std::filesystem::directory_iterator(folder, ignored)) {
    std::string mo = (language.path() / "LC_MESSAGES" / "guess-by-ear.mo").string();
    std::vector<std::uint8_t> bytes;
    Reason why = Reason::unreadable;
    if (!ReadWholeFile(mo.c_str(), catalogueMaxBytes, bytes, &why)) {
      // One the C library cannot open is no danger: it goes on without it.
      if (why == Reason::missing || access(mo.c_str(), R_OK) != 0)
        continue;
      return true;
    }
    if (!WholeCatalogue(bytes))
      return true;
  }
  return false;
}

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
  // Only the words and their characters follow the player: numbers, and whatever else the
  // libraries read or write by the locale (alsa-lib's and libpulse's configuration), stay as in
  // the C locale the game has always run in.
  std::setlocale(LC_MESSAGES, "");
  std::setlocale(LC_CTYPE, "");
  std::string folder = CatalogueFolder();
  translating = !AnyDamaged(folder);
  if (translating) {
    bindtextdomain(domain, folder.c_str());
    textdomain(domain);
  }
  // With no catalogue of ours for the player's language, the game speaks English: then so do
  // the libraries whose words it passes on (the C library's reason a device is missing), and
  // every line is in one language.
  const char* probe = "Tries: %s\n";
  if (!translating || std::strcmp(gettext(probe), probe) == 0) {
    translating = false;
    std::setlocale(LC_MESSAGES, "C");
    std::setlocale(LC_CTYPE, "C");
  }
}

const char* Translate(const char* message)
{
  return translating ? gettext(message) : message;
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
