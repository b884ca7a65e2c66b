#include "messages/messages.h"

#include "messages/tell.h"

#include <cstddef>
#include <vector>

#ifdef GBE_USE_GETTEXT
#include "audio/formats/file.h"
#include "audio/formats/little_endian.h"

#include <algorithm>
#include <cctype>
#include <climits>
#include <clocale>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <libintl.h>
#include <string_view>
#include <sys/stat.h>
#include <system_error>
#include <unistd.h>

namespace {

constexpr const char* domain = "guess-by-ear";
bool translating = false;
// Far more than three dozen short messages take.
constexpr std::size_t catalogueMaxBytes = 1u << 20;

// The C library looks a message up in the hash table from slot hash % size, stepping by
// 1 + hash % (size - 2), until it meets the message or an empty slot; it never gives up. Any
// message may come, so from every slot, at every step, an empty slot must be met. A step's
// slots are one class of residues modulo gcd(step, size), which can be any proper divisor of
// the size, and each of those divides size / p for a prime p of the size: so each class modulo
// each size / p needs an empty slot.
bool EveryProbeEnds(const std::vector<bool>& empty)
{
  std::size_t size = empty.size();
  // The C library reads a table this small as none, and searches the originals instead.
  if (size <= 2)
    return true;
  std::size_t left = size;
  for (std::size_t p = 2; left > 1; ++p) {
    if (p * p > left)
      p = left;
    if (left % p != 0)
      continue;
    while (left % p == 0)
      left /= p;
    std::size_t classes = size / p;
    std::vector<bool> reached(classes);
    for (std::size_t i = 0; i < size; ++i)
      if (empty[i])
        reached[i % classes] = true;
    if (std::find(reached.begin(), reached.end(), false) != reached.end())
      return false;
  }
  return true;
}

// The C library trusts a catalogue's tables and reads wherever they point: one that is cut
// short or damaged would crash the game as it starts, and a FIFO in its place would hang it.
// So each catalogue is checked first, as GNU gettext's own reader lays it out: a header, two
// tables of (length, offset) pairs, each string with its NUL inside the file, and a hash table
// whose entries name strings that are there and whose every lookup ends.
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
  std::vector<bool> empty(hashSize);
  for (std::uint64_t i = 0; i < hashSize; ++i) {
    std::uint64_t entry = word(hashAt + i * 4);
    if (entry > count)
      return false;
    empty[i] = entry == 0;
  }
  return EveryProbeEnds(empty);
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
  // Without /proc the program's own place is unknown. A folder relative to the working one
  // would be wherever the player happens to be: only the installed one can be trusted.
  if (n <= 0)
    return GBE_LOCALE_INSTALLED;
  std::string folder(self, static_cast<std::size_t>(n));
  folder.erase(folder.rfind('/') + 1);
  if (IsFolder(folder + "locale"))
    return folder + "locale";
  std::string installed = GBE_LOCALE_FROM_PROGRAM;
  return installed.front() == '/' ? installed : folder + installed;
}

// Whether a language's name, as the C library joins it to the catalogue folder, names a folder
// inside it that AnyDamaged looks at: no way out by '/' or "..", and none into the catalogue
// folder itself, which a name without a language before its territory, codeset or modifier
// (".", "_DE", "@euro") would give.
bool InFolder(std::string_view name)
{
  return !name.empty() && std::isalpha(static_cast<unsigned char>(name[0])) &&
         name.find('/') == std::string_view::npos && name.find("..") == std::string_view::npos;
}

// The C library takes LANGUAGE's names as they are, even for a catalogue far outside the game's
// folder that no check has seen: only those that stay inside are left for it.
void KeepLanguagesInFolder()
{
  const char* given = std::getenv("LANGUAGE");
  if (!given)
    return;
  std::string_view names = given;
  std::string kept;
  while (!names.empty()) {
    std::size_t end = std::min(names.find(':'), names.size());
    std::string_view name = names.substr(0, end);
    if (InFolder(name))
      kept.append(kept.empty() ? "" : ":").append(name);
    names.remove_prefix(std::min(end + 1, names.size()));
  }
  if (kept.empty())
    unsetenv("LANGUAGE");
  else if (kept != given)
    setenv("LANGUAGE", kept.c_str(), 1);
}

// The locale the environment names for a category, as the C library chooses it.
std::string NamedLocale(const char* category)
{
  for (const char* variable : {"LC_ALL", category, "LANG"}) {
    const char* value = std::getenv(variable);
    if (value && *value)
      return value;
  }
  return "";
}

// Said in English, since the locale that could show another language is what is missing. The
// name is shown as far as it can be read aloud: a long or strange one is cut and masked.
void TellLocaleMissing(const std::string& name)
{
  constexpr std::size_t shownMax = 64;
  std::string shown;
  for (char c : name.substr(0, shownMax))
    shown += c > ' ' && c < 127 ? c : '?';
  if (name.size() > shownMax)
    shown += "...";
  TellPlayer("the locale " + shown +
             " is not installed, so the game plays in English; as root, make it with "
             "dpkg-reconfigure locales (or add it to /etc/locale.gen and run locale-gen)");
}

} // namespace

void ChooseLanguage()
{
  // Only the words and their characters follow the player: numbers, and whatever else the
  // libraries read or write by the locale (alsa-lib's and libpulse's configuration), stay as in
  // the C locale the game has always run in.
  bool messagesMade = std::setlocale(LC_MESSAGES, "") != nullptr;
  bool charactersMade = std::setlocale(LC_CTYPE, "") != nullptr;
  if (!messagesMade || !charactersMade) {
    TellLocaleMissing(NamedLocale(messagesMade ? "LC_CTYPE" : "LC_MESSAGES"));
    std::setlocale(LC_MESSAGES, "C");
    std::setlocale(LC_CTYPE, "C");
    return;
  }
  KeepLanguagesInFolder();
  std::string folder = CatalogueFolder();
  translating = InFolder(std::setlocale(LC_MESSAGES, nullptr)) && !AnyDamaged(folder);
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
