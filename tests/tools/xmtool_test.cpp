// xmtool run as a user runs it: the info subcommand on good and bad songs, and bad usage.
#include <gtest/gtest.h>

#include <sys/wait.h>

#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>

namespace {

struct ToolRun {
  int exitCode;
  std::string out, err;
};

std::string Slurp(const std::string& path) {
  std::string text;
  if (FILE* f = std::fopen(path.c_str(), "r")) {
    char chunk[4096];
    size_t n;
    while ((n = std::fread(chunk, 1, sizeof chunk, f)) > 0) text.append(chunk, n);
    std::fclose(f);
  }
  return text;
}

ToolRun RunXmtool(const std::string& arguments) {
  const std::string base = std::string(PELVOXA_BINARY_DIR) + "/xmtool_test_" + std::to_string(::getpid());
  const std::string command = std::string(PELVOXA_BINARY_DIR) + "/tools/xmtool " + arguments + " >" + base +
                              ".out 2>" + base + ".err";
  const int status = std::system(command.c_str());
  ToolRun run{WIFEXITED(status) ? WEXITSTATUS(status) : -1, Slurp(base + ".out"), Slurp(base + ".err")};
  std::remove((base + ".out").c_str());
  std::remove((base + ".err").c_str());
  return run;
}

const std::string Corpus = PELVOXA_CORPUS_DIR;

TEST(XmtoolInfo, PrintsASongThatLoads) {
  const ToolRun run = RunXmtool("info " + Corpus + "/songs/roadblas.xm");
  EXPECT_EQ(run.exitCode, 0);
  EXPECT_EQ(run.err, "");
  for (const char* line : {"title:           (NSD4) roadblast\n", "version:         0x0104\n",
                           "channels:        4\n", "speed:           3 ticks per row\n", "BPM:             125\n",
                           "frequency table: period\n", "song length:     41 orders, restart position 3\n",
                           "order list:      0 1 2 3 4 5 6 20 10", "patterns:        59", "instruments:     33\n",
                           "  pattern  58: 64 rows\n"})
    EXPECT_NE(run.out.find(line), std::string::npos) << line << "\n" << run.out.substr(0, 600);
  EXPECT_NE(run.out.find("    sample  1: \""), std::string::npos);
  EXPECT_NE(run.out.find("-bit, volume "), std::string::npos);
}

TEST(XmtoolInfo, OlderLayoutSongShowsItsNames) {
  const ToolRun run = RunXmtool("info " + Corpus + "/songs/dontyou.xm");
  EXPECT_EQ(run.exitCode, 0);
  EXPECT_NE(run.out.find("version:         0x0102\n"), std::string::npos);
  EXPECT_NE(run.out.find("instrument  17: \"Moneybas.smp\""), std::string::npos) << run.out;
}

TEST(XmtoolInfo, SongThatFailsGivesOneLineAndExitOne) {
  const std::string path = Corpus + "/malformed/load_xm_zero_samples.xm";
  const ToolRun run = RunXmtool("info " + path);
  EXPECT_EQ(run.exitCode, 1);
  EXPECT_EQ(run.out, "");
  EXPECT_EQ(run.err, "cannot load " + path + ": 0 channels (the limit is 1..32)\n");
  const ToolRun missing = RunXmtool("info /nonexistent/song.xm");
  EXPECT_EQ(missing.exitCode, 1);
  EXPECT_EQ(missing.err, "cannot load /nonexistent/song.xm: No such file or directory\n");
}

TEST(Xmtool, BadUsageExitsTwoAndHelpZero) {
  EXPECT_EQ(RunXmtool("").exitCode, 2);
  EXPECT_EQ(RunXmtool("nonsense").exitCode, 2);
  EXPECT_EQ(RunXmtool("info").exitCode, 2);
  EXPECT_EQ(RunXmtool("info a.xm b.xm").exitCode, 2);
  const ToolRun help = RunXmtool("--help");
  EXPECT_EQ(help.exitCode, 0);
  EXPECT_NE(help.out.find("info"), std::string::npos);
  const ToolRun infoHelp = RunXmtool("info --help");
  EXPECT_EQ(infoHelp.exitCode, 0);
  EXPECT_NE(infoHelp.out.find("SONG"), std::string::npos);
}

}  // namespace
