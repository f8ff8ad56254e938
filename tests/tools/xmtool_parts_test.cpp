// xmtool's parts on their own: the clock text, the strict readers of numbers and times, and the
// file that is published whole (both kinds: unnamed, and under a hidden name where a file system
// cannot keep a file unnamed).
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>

#include "tests/support/tool_run.h"
#include "tools/xmtool/options.h"
#include "tools/xmtool/publish.h"
#include "tools/xmtool/song.h"

namespace {

std::string Slurp(const std::string& path) {
  std::ifstream file(path, std::ios::binary);
  std::ostringstream text;
  text << file.rdbuf();
  return text.str();
}

size_t Entries(const std::string& folder) {
  size_t count = 0;
  for ([[maybe_unused]] const auto& entry : std::filesystem::directory_iterator(folder)) ++count;
  return count;
}

TEST(XmtoolParts, ClockShowsHoursFromTheFirstHourOn) {
  struct Case {
    int64_t frames;
    const char* text;
  };
  for (const Case& c : {Case{0, "0:00.0"}, Case{44100 * 61 + 4410, "1:01.1"}, Case{int64_t{44100} * 3599 + 44099, "59:59.9"},
                        Case{int64_t{44100} * 3600, "1:00:00.0"}, Case{int64_t{44100} * 90061 + 22050, "25:01:01.5"},
                        Case{-1, "--:--.-"}}) {
    EXPECT_EQ(ClockText(c.frames, 44100), c.text);
  }
}

TEST(XmtoolParts, NumbersAndTimesAreReadStrictly) {
  EXPECT_EQ(ParseDecimalInteger("044100"), 44100);
  EXPECT_EQ(ParseDecimalInteger("-7"), -7);
  EXPECT_EQ(ParseDecimalInteger("+7"), 7);
  for (const char* refused : {"", "0x10", "1e3", "12a", "--1", "+", " 1", "1.0", "99999999999999999999"}) {
    EXPECT_EQ(ParseDecimalInteger(refused), std::nullopt) << refused;
  }
  EXPECT_EQ(ParseDecimal("-3.25"), -3.25);
  EXPECT_EQ(ParseDecimal(".5"), 0.5);
  EXPECT_EQ(ParseDecimal("007.50"), 7.5);
  for (const char* refused : {"", ".", "nan", "inf", "-inf", "1e3", "0x1p3", "1.2.3", "1,5", "- 1"}) {
    EXPECT_EQ(ParseDecimal(refused), std::nullopt) << refused;
  }
  EXPECT_EQ(ParseTime("90.5"), 90.5);
  EXPECT_EQ(ParseTime("1:30"), 90.0);
  EXPECT_EQ(ParseTime("1:02:03.5"), 3723.5);
  EXPECT_EQ(ParseTime("90:00"), 5400.0);
  for (const char* refused : {"", "-1", "1:60", "1:-5", "1:2:3:4", "1:60:00", "a:00", "1:", ":5", "1:.5"}) {
    EXPECT_EQ(ParseTime(refused), std::nullopt) << refused;
  }
}

class PublishedFile : public ::testing::TestWithParam<OutputFile::Kind> {
 protected:
  // Writes text into a new OutputFile for path and publishes it; the error, empty when it worked.
  std::string Write(const std::string& path, const std::string& text, bool replace, bool* taken = nullptr) {
    OutputFile file;
    std::string error;
    if (!file.Create(path, error, GetParam())) return error;
    if (::write(file.fd(), text.data(), text.size()) != static_cast<ssize_t>(text.size())) return "short write";
    const bool published = file.Publish(replace, error);
    if (taken != nullptr) *taken = file.nameTaken();
    return published ? "" : error.empty() ? "failed" : error;
  }
  static mode_t ModeOf(const std::string& path) {
    struct stat status {};
    ::stat(path.c_str(), &status);
    return status.st_mode & 0777;
  }
  ScratchFolder scratch;
};

// Nothing is seen before Publish, and a file dropped leaves nothing behind.
TEST_P(PublishedFile, AppearsWholeOrNotAtAll) {
  {
    OutputFile file;
    std::string error;
    ASSERT_TRUE(file.Create(scratch.File("a.wav"), error, GetParam())) << error;
    ASSERT_EQ(::write(file.fd(), "abc", 3), 3);
    EXPECT_FALSE(std::filesystem::exists(scratch.File("a.wav")));
  }
  EXPECT_EQ(Entries(scratch.File("")), 0u);
  EXPECT_EQ(Write(scratch.File("a.wav"), "abc", false), "");
  EXPECT_EQ(Slurp(scratch.File("a.wav")), "abc");
  EXPECT_EQ(Entries(scratch.File("")), 1u);
}

// A name taken while the file was written stays as it is; replacing keeps its permissions.
TEST_P(PublishedFile, NeverReplacesUnlessAskedAndKeepsThePermissions) {
  std::ofstream(scratch.File("old.wav")) << "keep me";
  ::chmod(scratch.File("old.wav").c_str(), 0600);
  bool taken = false;
  EXPECT_NE(Write(scratch.File("old.wav"), "new", false, &taken), "");
  EXPECT_TRUE(taken);
  EXPECT_EQ(Slurp(scratch.File("old.wav")), "keep me");
  EXPECT_EQ(Write(scratch.File("old.wav"), "new", true), "");
  EXPECT_EQ(Slurp(scratch.File("old.wav")), "new");
  EXPECT_EQ(ModeOf(scratch.File("old.wav")), 0600u);
  EXPECT_EQ(Entries(scratch.File("")), 1u);
}

// The caller's umask decides a new file's permissions, as for any file the kernel creates.
TEST_P(PublishedFile, NewFileHasTheUmasksPermissions) {
  const mode_t saved = ::umask(027);
  const std::string error = Write(scratch.File("new.wav"), "x", false);
  ::umask(saved);
  EXPECT_EQ(error, "");
  EXPECT_EQ(ModeOf(scratch.File("new.wav")), 0640u);
}

// A symlink is written through: its target gets the file, the link stays; a dangling one creates
// its target.
TEST_P(PublishedFile, WritesThroughSymlinks) {
  std::filesystem::create_directories(scratch.File("music"));
  std::ofstream(scratch.File("music/song.wav")) << "old";
  std::filesystem::create_symlink("music/song.wav", scratch.File("link.wav"));
  std::filesystem::create_symlink("music/later.wav", scratch.File("dangling.wav"));
  EXPECT_EQ(Write(scratch.File("link.wav"), "new", true), "");
  EXPECT_TRUE(std::filesystem::is_symlink(scratch.File("link.wav")));
  EXPECT_EQ(Slurp(scratch.File("music/song.wav")), "new");
  EXPECT_EQ(Write(scratch.File("dangling.wav"), "fresh", false), "");
  EXPECT_TRUE(std::filesystem::is_symlink(scratch.File("dangling.wav")));
  EXPECT_EQ(Slurp(scratch.File("music/later.wav")), "fresh");
  EXPECT_EQ(Entries(scratch.File("music")), 2u);
}

// Names as long as the folder takes: the hidden name beside one is short.
TEST_P(PublishedFile, TakesTheLongestNames) {
  const std::string name = std::string(251, 'n') + ".wav";
  EXPECT_EQ(Write(scratch.File(name), "x", false), "");
  EXPECT_EQ(Write(scratch.File(name), "y", true), "");
  EXPECT_EQ(Slurp(scratch.File(name)), "y");
}

INSTANTIATE_TEST_SUITE_P(Kinds, PublishedFile, ::testing::Values(OutputFile::Kind::Unnamed, OutputFile::Kind::Named),
                         [](const auto& info) { return info.param == OutputFile::Kind::Unnamed ? "Unnamed" : "Named"; });

}  // namespace
