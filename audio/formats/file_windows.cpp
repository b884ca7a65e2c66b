// ReadWholeFile on the Windows file interface: the same rules as the POSIX reader.
#include "audio/formats/file.h"

#include <optional>
#include <windows.h>

namespace {

bool Refuse(Reason* why, Reason reason)
{
  if (why)
    *why = reason;
  return false;
}

std::optional<Reason> Examine(HANDLE file, std::size_t maxBytes, std::vector<std::uint8_t>& out)
{
  // A pipe or a device (CON, a serial port) is not a sound file and could block a read; a
  // directory does not open without FILE_FLAG_BACKUP_SEMANTICS, but is refused here as well.
  BY_HANDLE_FILE_INFORMATION info;
  if (GetFileType(file) != FILE_TYPE_DISK)
    return Reason::notOrdinaryFile;
  if (!GetFileInformationByHandle(file, &info))
    return Reason::unreadable;
  if (info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY)
    return Reason::notOrdinaryFile;
  LARGE_INTEGER size;
  if (!GetFileSizeEx(file, &size) || size.QuadPart < 0)
    return Reason::unreadable;
  if (static_cast<std::uint64_t>(size.QuadPart) > maxBytes)
    return Reason::tooLarge;
  out.resize(static_cast<std::size_t>(size.QuadPart));
  std::size_t got = 0;
  while (got < out.size()) {
    // The size cap keeps every request far below what a DWORD holds.
    DWORD n = 0;
    if (!ReadFile(file, out.data() + got, static_cast<DWORD>(out.size() - got), &n, nullptr) ||
        n == 0)
      // A file cut short while we read it is as untrustworthy as a damaged one.
      return Reason::unreadable;
    got += n;
  }
  return std::nullopt;
}

} // namespace

bool ReadWholeFile(const char* name, std::size_t maxBytes, std::vector<std::uint8_t>& out,
                   Reason* why)
{
  out.clear();
  HANDLE file = CreateFileA(name, GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                            FILE_ATTRIBUTE_NORMAL, nullptr);
  if (file == INVALID_HANDLE_VALUE) {
    DWORD error = GetLastError();
    return Refuse(why, error == ERROR_FILE_NOT_FOUND || error == ERROR_PATH_NOT_FOUND
                           ? Reason::missing
                           : Reason::unreadable);
  }
  std::optional<Reason> refused = Examine(file, maxBytes, out);
  CloseHandle(file);
  if (!refused)
    return true;
  out.clear();
  return Refuse(why, *refused);
}
