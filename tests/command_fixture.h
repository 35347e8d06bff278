// Runs the built `varnel` command in a fresh folder per test, as a user runs
// it, and collects its exit status and output. VARNEL_EXE names the program.
#ifndef VARNEL_TESTS_COMMAND_FIXTURE_H
#define VARNEL_TESTS_COMMAND_FIXTURE_H

#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/wait.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

namespace varnel_test {

namespace fs = std::filesystem;

struct outcome {
  int status = -1;
  std::string out, err;
};

inline std::string read_text(const fs::path &file) {
  std::ifstream in(file, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

inline void write_text(const fs::path &file, const std::string &text) {
  std::ofstream(file, std::ios::binary) << text;
}

class CommandFolder : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string pattern = (fs::temp_directory_path() / "varnel_test_XXXXXX").string();
    ASSERT_NE(mkdtemp(pattern.data()), nullptr);
    dir = pattern;
  }
  void TearDown() override { fs::remove_all(dir); }

  // `env` is prepended to the command line, e.g. "LD_PRELOAD=...".
  outcome varnel(const std::string &args, const std::string &env = "") const {
    const std::string command = "cd '" + dir.string() + "' && " + env + " '" VARNEL_EXE "' " +
                                args + " >stdout.txt 2>stderr.txt";
    outcome o;
    const int raw = std::system(command.c_str());
    o.status = WIFEXITED(raw) ? WEXITSTATUS(raw) : -1;
    o.out = read_text(dir / "stdout.txt");
    o.err = read_text(dir / "stderr.txt");
    fs::remove(dir / "stdout.txt");
    fs::remove(dir / "stderr.txt");
    return o;
  }

  fs::path dir;
};

}  // namespace varnel_test

#endif
