// Hostile inputs kept as named files, each with what it once broke: every one loads with these
// repairs or fails with this reason, and no file in the folder goes without an entry.
#include <gtest/gtest.h>

#include <filesystem>
#include <set>

#include "tests/support/song_bytes.h"

namespace {

using Warnings = std::vector<std::string>;

const std::string Folder = std::string(PELVOXA_SOURCE_DIR) + "/tests/malformed/";

struct Expected {
  const char* file;
  const char* reason;  // null: loads
  Warnings warnings;
};

const Expected inputs[] = {
    // The older layout cut inside the second sample header: the patterns, which follow the
    // instruments, were looked for inside the cut instrument, and the first sample's length (4)
    // read as a pattern header length refused the song.
    {"load_old_layout_cut_in_sample_headers.xm", nullptr,
     {"the file ends inside instrument 1; instrument 1 is empty", "pattern 0 is missing (the file ends); it is empty"}},
};

std::vector<uint8_t> ReadInput(const std::string& name) {
  std::vector<uint8_t> bytes;
  ReadFileBytes(Folder + name, bytes, nullptr);
  return bytes;
}

TEST(Malformed, EveryInputLoadsWithItsRepairsOrFailsWithItsReason) {
  for (const Expected& e : inputs) {
    const std::vector<uint8_t> bytes = ReadInput(e.file);
    ASSERT_FALSE(bytes.empty()) << e.file;
    SongLoadReport report;
    const SongPtr song = LoadBytesReporting(bytes, report);
    if (e.reason != nullptr) {
      EXPECT_FALSE(song) << e.file;
      EXPECT_EQ(report.error, e.reason) << e.file;
    } else {
      EXPECT_TRUE(song) << e.file << ": " << report.error;
    }
    EXPECT_EQ(report.warnings, e.warnings) << e.file;
  }
}

TEST(Malformed, EveryInputInTheFolderHasAnEntry) {
  std::set<std::string> listed;
  for (const Expected& e : inputs) listed.insert(e.file);
  for (const auto& entry : std::filesystem::directory_iterator(Folder)) {
    if (entry.path().extension() != ".xm") continue;
    EXPECT_TRUE(listed.contains(entry.path().filename().string())) << entry.path();
  }
}

}  // namespace
