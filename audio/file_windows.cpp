// ReadWholeFile on the Windows file interface: the same rules as the POSIX reader.
#include "audio/file.h"

#include <windows.h>

bool ReadWholeFile(const char* name, std::size_t maxBytes, std::vector<std::uint8_t>& out)
{
  out.clear();
  HANDLE file = CreateFileA(name, GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                            FILE_ATTRIBUTE_NORMAL, nullptr);
  if (file == INVALID_HANDLE_VALUE)
    return false;
  // A pipe or a device (CON, a serial port) is not a sound file and could block a read; a
  // directory does not open without FILE_FLAG_BACKUP_SEMANTICS, but is refused here as well.
  BY_HANDLE_FILE_INFORMATION info;
  LARGE_INTEGER size;
  bool ok = GetFileType(file) == FILE_TYPE_DISK && GetFileInformationByHandle(file, &info) &&
            !(info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) && GetFileSizeEx(file, &size) &&
            size.QuadPart >= 0 && static_cast<std::uint64_t>(size.QuadPart) <= maxBytes;
  if (ok) {
    out.resize(static_cast<std::size_t>(size.QuadPart));
    std::size_t got = 0;
    while (got < out.size()) {
      // The size cap keeps every request far below what a DWORD holds.
      DWORD n = 0;
      if (!ReadFile(file, out.data() + got, static_cast<DWORD>(out.size() - got), &n, nullptr) ||
          n == 0)
        break;
      got += n;
    }
    // A file cut short while we read it is as untrustworthy as a damaged one.
    ok = got == out.size();
  }
  CloseHandle(file);
  if (!ok)
    out.clear();
  return ok;
}
