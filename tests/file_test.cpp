// The whole-file reader against what can stand in a sound file's place, each refusal with the
// words the player is told after "it is".
#include "audio/formats/file.h"
#include "tests/support/bytes.h"
#include "tests/support/damage.h"
#include "tests/support/temp_folder.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <grp.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

namespace fs = std::filesystem;

class ReadWholeFileIn : public testing::Test {
protected:
  void SetUp() override
  {
    ASSERT_FALSE(dir.empty()) << "no folder under /tmp";
  }
  TempFolder temp{"file"};
  const fs::path& dir = temp.path;
};

TEST_F(ReadWholeFileIn, ReadsAFileOfUpToTheLimitWhole)
{
  std::ofstream(dir / "f", std::ios::binary) << "abcd";
  Bytes bytes{9};
  Reason why = noReasonGiven;
  ASSERT_TRUE(ReadWholeFile((dir / "f").c_str(), 4, bytes, &why));
  EXPECT_EQ(bytes, (Bytes{'a', 'b', 'c', 'd'}));
  EXPECT_EQ(why, noReasonGiven) << "no reason given for a file that was read";
}

TEST_F(ReadWholeFileIn, RefusesWhatIsNoSoundFileSayingWhy)
{
  struct Case {
    const char* what;
    // Puts it at the path that is read: `f` in a folder of its own, or `read` there.
    std::function<void(const fs::path& f)> make;
    Reason why;
    const char* read = "f";
  };
  const Case cases[] = {
      {"nothing there", [](const fs::path&) {}, Reason::missing},
      {"a link to nothing", [](const fs::path& f) { fs::create_symlink("gone", f); },
       Reason::missing},
      {"below a file, as if it were a folder",
       [](const fs::path& f) { std::ofstream(f.parent_path()) << "x"; }, Reason::missing,
       "plain/f"},
      {"a link to itself", [](const fs::path& f) { fs::create_symlink(f.filename(), f); },
       Reason::unreadable},
      {"a folder", [](const fs::path& f) { fs::create_directory(f); }, Reason::notOrdinaryFile},
      {"a FIFO", [](const fs::path& f) { EXPECT_EQ(mkfifo(f.c_str(), 0644), 0); },
       Reason::notOrdinaryFile},
      {"one byte too many", [](const fs::path& f) { std::ofstream(f) << "abcde"; },
       Reason::tooLarge},
  };
  for (const Case& c : cases) {
    fs::path caseDir = dir / c.what;
    fs::create_directory(caseDir);
    fs::path name = caseDir / c.read;
    c.make(name);
    Bytes bytes{9};
    Reason why = noReasonGiven;
    EXPECT_FALSE(ReadWholeFile(name.c_str(), 4, bytes, &why)) << c.what;
    EXPECT_EQ(why, c.why) << c.what;
    EXPECT_TRUE(bytes.empty()) << c.what;
  }
}

// Permissions do not stop root: there the read is tried by a child that has become nobody, so
// that the case means the same for every tester.
TEST_F(ReadWholeFileIn, RefusesAFileItMayNotReadAsUnreadable)
{
  fs::path f = dir / "locked";
  std::ofstream(f) << "abcd";
  fs::permissions(f, fs::perms::none);
  auto refusedAsUnreadable = [&f] {
    Bytes bytes;
    Reason why = noReasonGiven;
    return !ReadWholeFile(f.c_str(), 4, bytes, &why) && why == Reason::unreadable;
  };
  if (geteuid() != 0) {
    EXPECT_TRUE(refusedAsUnreadable());
    return;
  }
  // Nobody may pass through the folder, so that it is the file's own permissions that refuse.
  fs::permissions(dir, fs::perms::others_exec, fs::perm_options::add);
  const uid_t nobody = 65534;
  pid_t pid = fork();
  ASSERT_NE(pid, -1);
  if (pid == 0) {
    if (setgroups(0, nullptr) != 0 || setgid(nobody) != 0 || setuid(nobody) != 0)
      _exit(2);
    _exit(refusedAsUnreadable() ? 0 : 1);
  }
  int status = 0;
  ASSERT_EQ(waitpid(pid, &status, 0), pid);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_NE(WEXITSTATUS(status), 2) << "could not become nobody";
  EXPECT_EQ(WEXITSTATUS(status), 0) << "nobody's read was not refused as unreadable";
}

} // namespace
