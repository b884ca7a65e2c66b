// The whole-file reader against what can stand in a sound file's place, each refusal with the
// words the player is told after "it is".
#include "audio/formats/file.h"
#include "tests/support/temp_folder.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <sys/stat.h>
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
  std::vector<std::uint8_t> bytes{9};
  const char* why = nullptr;
  ASSERT_TRUE(ReadWholeFile((dir / "f").c_str(), 4, bytes, &why));
  EXPECT_EQ(bytes, (std::vector<std::uint8_t>{'a', 'b', 'c', 'd'}));
  EXPECT_EQ(why, nullptr);
}

TEST_F(ReadWholeFileIn, RefusesWhatIsNoSoundFileSayingWhy)
{
  struct Case {
    const char* what;
    // Puts it in the folder and names the path to read.
    std::function<fs::path(const fs::path& dir)> make;
    const char* why;
  };
  const Case cases[] = {
      {"nothing there", [](const fs::path& d) { return d / "f"; }, "missing"},
      {"a link to nothing",
       [](const fs::path& d) {
         fs::create_symlink("gone", d / "f");
         return d / "f";
       },
       "missing"},
      {"below a file, as if it were a folder",
       [](const fs::path& d) {
         std::ofstream(d / "plain") << "x";
         return d / "plain" / "f";
       },
       "missing"},
      {"a link to itself",
       [](const fs::path& d) {
         fs::create_symlink("f", d / "f");
         return d / "f";
       },
       "unreadable"},
      {"a folder",
       [](const fs::path& d) {
         fs::create_directory(d / "f");
         return d / "f";
       },
       "not an ordinary file"},
      {"a FIFO",
       [](const fs::path& d) {
         EXPECT_EQ(mkfifo((d / "f").c_str(), 0644), 0);
         return d / "f";
       },
       "not an ordinary file"},
      {"one byte too many",
       [](const fs::path& d) {
         std::ofstream(d / "f") << "abcde";
         return d / "f";
       },
       "too large"},
  };
  for (const Case& c : cases) {
    fs::path caseDir = dir / c.what;
    fs::create_directory(caseDir);
    fs::path name = c.make(caseDir);
    std::vector<std::uint8_t> bytes{9};
    const char* why = nullptr;
    EXPECT_FALSE(ReadWholeFile(name.c_str(), 4, bytes, &why)) << c.what;
    EXPECT_STREQ(why, c.why) << c.what;
    EXPECT_TRUE(bytes.empty()) << c.what;
  }
}

// Permissions do not stop root, so this case needs an ordinary user to mean anything.
TEST_F(ReadWholeFileIn, RefusesAFileItMayNotReadAsUnreadable)
{
  if (geteuid() == 0)
    GTEST_SKIP() << "root reads every file";
  fs::path f = dir / "locked";
  std::ofstream(f) << "abcd";
  fs::permissions(f, fs::perms::none);
  std::vector<std::uint8_t> bytes;
  const char* why = nullptr;
  EXPECT_FALSE(ReadWholeFile(f.c_str(), 4, bytes, &why));
  EXPECT_STREQ(why, "unreadable");
}

} // namespace
