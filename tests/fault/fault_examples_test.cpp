// The examples of evolving, intermittent and reverse faults and of the
// generated records, run by the varnel command against the built library
// with their expectations and operate times.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <utility>
#include <sys/wait.h>
#include <unistd.h>

namespace {

namespace fs = std::filesystem;

std::string read_text(const fs::path &file) {
  std::ifstream in(file, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

class FaultExamples : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string pattern = (fs::temp_directory_path() / "varnel_fault_examples_XXXXXX").string();
    ASSERT_NE(mkdtemp(pattern.data()), nullptr);
    dir = pattern;
  }
  void TearDown() override { fs::remove_all(dir); }

  // Runs varnel in the folder; its standard output, and a failure unless it
  // exits with 0.
  std::string varnel(const std::string &args) const {
    const std::string command =
        "cd '" + dir.string() + "' && '" VARNEL_EXE "' " + args + " >out.txt 2>err.txt";
    const int raw = std::system(command.c_str());
    EXPECT_TRUE(WIFEXITED(raw) && WEXITSTATUS(raw) == 0)
        << args << "\n"
        << read_text(dir / "out.txt") << read_text(dir / "err.txt");
    return read_text(dir / "out.txt");
  }

  fs::path dir;
};

TEST_F(FaultExamples, GeneratedFaultScenariosTripWhenTheirExpectationsSay) {
  const std::pair<const char *, const char *> examples[] = {
      {"fault_evolving", "relay line_relay: TRIP at step 28 (27 ms, 1.35 cycles)"},
      {"fault_intermittent", "relay line_relay: TRIP at step 35 (34 ms, 1.7 cycles)"},
      {"fault_reverse_cleared", "relay line_relay: TRIP at step 20 (19 ms, 0.95 cycles)"},
  };
  for (const auto &[name, trip] : examples) {
    SCOPED_TRACE(name);
    const std::string out =
        varnel(std::string("run '" EXAMPLES_DIR "/") + name + ".toml' --out results.csv");
    EXPECT_NE(out.find(trip), std::string::npos) << out;
    EXPECT_NE(out.find("expectations: all held"), std::string::npos) << out;
  }
}

// The records are written beside copies of the replay scenarios, as the
// examples' comments tell a user to write them beside the examples.
TEST_F(FaultExamples, GeneratedRecordsReplayWithAndWithoutTheSaturatingCt) {
  const std::pair<const char *, const char *> examples[] = {
      {"close_in", "relay line_relay: TRIP at step 41 (40 ms, 2 cycles)"},
      {"close_in_ct", "relay line_relay: TRIP at step 50 (49 ms, 2.45 cycles)"},
  };
  for (const auto &[name, trip] : examples) {
    SCOPED_TRACE(name);
    const std::string replay = std::string("replay_") + name + ".toml";
    fs::copy_file(fs::path(EXAMPLES_DIR) / replay, dir / replay);
    varnel(std::string("fault '" EXAMPLES_DIR "/fault_") + name + ".toml' --comtrade fault_" +
           name + ".cfg");
    const std::string out = varnel("run " + replay + " --out results.csv");
    EXPECT_NE(out.find(trip), std::string::npos) << out;
    EXPECT_NE(out.find("expectations: all held"), std::string::npos) << out;
  }
}

// What the waveforms cannot be made of exits with 2, says why, and leaves no
// record; a CT on phasor input is refused rather than ignored.
TEST_F(FaultExamples, WaveformInputErrorsExitTwoWithoutARecord) {
  {
    std::ofstream(dir / "ct_on_phasors.toml")
        << "[input]\nkind = 'fault'\ntype = 'L1E'\nlocation = 5\n[input.ct]\nratio = 100\n"
           "[[relay]]\nname = 'a'\nreach_r = 0.5\nreach_x = 0.5\nangle_deg = 80\n";
  }
  const std::pair<std::string, std::string> cases[] = {
      {"fault --type L1E --location 5 --zs1 0.1 0 --comtrade f.cfg",
       "waveforms: the source S needs positive reactances"},
      {"fault --type L1E --location 5 --ct-remanence 2 --comtrade f.cfg",
       "'remanence': must lie in -1 to 1"},
      {"fault --type L1E --location 5 --reverse-clearing remote", "--reverse-clearing"},
      {"run ct_on_phasors.toml", "[ct] acts on waveforms only"},
  };
  for (const auto &[args, message] : cases) {
    SCOPED_TRACE(args);
    const std::string command =
        "cd '" + dir.string() + "' && '" VARNEL_EXE "' " + args + " >out.txt 2>err.txt";
    const int raw = std::system(command.c_str());
    EXPECT_TRUE(WIFEXITED(raw) && WEXITSTATUS(raw) == 2);
    EXPECT_NE(read_text(dir / "err.txt").find(message), std::string::npos)
        << read_text(dir / "err.txt");
    EXPECT_FALSE(fs::exists(dir / "f.cfg"));
  }
}

}  // namespace
