// Sharded sweeps end to end without a cluster: the parts of any split,
// merged in any order, give the unsharded sweep's CSV, summary and report;
// merge refuses parts that do not make one study; SIGTERM leaves no file.
#include <gtest/gtest.h>

#include <sys/wait.h>

#include <cstdlib>
#include <filesystem>
#include <sstream>
#include <string>
#include <vector>

#include "tests/command_fixture.h"

namespace {

namespace fs = std::filesystem;
using varnel_test::outcome;
using varnel_test::read_text;
using varnel_test::write_text;

class ShardCommand : public varnel_test::CommandFolder {
 protected:
  void SetUp() override {
    CommandFolder::SetUp();
    study = read_text(EXAMPLES_DIR "/sweep.toml");
    write_text(dir / "study.toml", study);
  }
  // The summary without the lines that time the run or name files.
  static std::string summary_of(const std::string &out) {
    std::string kept, line;
    std::istringstream in(out);
    while (std::getline(in, line)) {
      if (line.find(" points in ") == std::string::npos &&
          line.find(" merged from ") == std::string::npos &&
          line.find(" written to ") == std::string::npos && line.rfind("shard ", 0) != 0) {
        kept += line + "\n";
      }
    }
    return kept;
  }
  std::string study;
};

struct split {
  const char *name;
  int shards;
  const char *jobs;                 // per shard
  bool reversed;                    // parts named to merge in reverse order
  const char *locations = nullptr;  // in place of the example's
};

class ShardSplit : public ShardCommand, public ::testing::WithParamInterface<split> {};

TEST_P(ShardSplit, MergedPartsAreTheUnshardedSweep) {
  const split &c = GetParam();
  if (c.locations) {
    study.replace(study.find("{from = 0, to = 120, step = 5}"), 30, c.locations);
    write_text(dir / "study.toml", study);
  }
  const outcome whole = varnel("sweep study.toml --out whole.csv --report whole.html --jobs 3");
  ASSERT_EQ(whole.status, 0) << whole.err;
  std::string parts;
  for (int i = 1; i <= c.shards; ++i) {
    const std::string part = "part-" + std::to_string(i) + ".csv";
    const outcome o =
        varnel("sweep study.toml --no-progress --jobs " + std::string(c.jobs) + " --shard " +
               std::to_string(i) + "/" + std::to_string(c.shards) + " --out " + part);
    ASSERT_EQ(o.status, 0) << o.err;
    parts = c.reversed ? " " + part + parts : parts + " " + part;
  }
  const outcome merged = varnel("merge" + parts + " --out all.csv --report all.html");
  ASSERT_EQ(merged.status, 0) << merged.err;
  EXPECT_EQ(read_text(dir / "all.csv"), read_text(dir / "whole.csv"));
  EXPECT_EQ(read_text(dir / "all.html"), read_text(dir / "whole.html"));
  EXPECT_EQ(summary_of(merged.out), summary_of(whole.out));
  const std::string points = whole.out.substr(0, whole.out.find(" points."));
  EXPECT_NE(merged.out.find(points.substr(points.rfind('\n') + 1) + " points merged from " +
                            std::to_string(c.shards) + " part(s)"),
            std::string::npos)
      << merged.out;
}

// The example has 300 points: 7 shards do not divide it; 24 points in 30
// shards leave some empty.
const split splits[] = {
    {"one", 1, "2", false},
    {"three_reversed", 3, "1", true},
    {"seven", 7, "4", false},
    {"more_shards_than_points", 30, "1", true, "[10, 90]"},
};

INSTANTIATE_TEST_SUITE_P(Shards, ShardSplit, ::testing::ValuesIn(splits),
                         [](const auto &p) { return std::string(p.param.name); });

// A search shards by its lines: both methods, parts merged out of order.
TEST_F(ShardCommand, MergedSearchPartsAreTheUnshardedSearch) {
  for (const char *example : {"search_plane.toml", "search_location.toml"}) {
    SCOPED_TRACE(example);
    const std::string file = std::string("'" EXAMPLES_DIR "/") + example + "'";
    const outcome whole = varnel("search " + file + " --out whole.csv --report whole.html");
    ASSERT_EQ(whole.status, 0) << whole.err;
    for (const char *shard : {"1/3", "2/3", "3/3"}) {
      const std::string part = std::string("part-") + shard[0] + ".csv";
      ASSERT_EQ(varnel("search " + file + " --shard " + shard + " --out " + part).status, 0);
    }
    const outcome merged =
        varnel("merge part-3.csv part-1.csv part-2.csv --out all.csv --report all.html");
    ASSERT_EQ(merged.status, 0) << merged.err;
    EXPECT_EQ(read_text(dir / "all.csv"), read_text(dir / "whole.csv"));
    EXPECT_EQ(read_text(dir / "all.html"), read_text(dir / "whole.html"));
    // The search's summary ends in its probe count; the merge's in its parts.
    const auto table = [](const std::string &out) { return out.substr(0, out.rfind("\n\n")); };
    EXPECT_EQ(table(merged.out), table(whole.out));
  }
}

TEST_F(ShardCommand, ShardsAreContiguousRangesOfThePointIndex) {
  ASSERT_EQ(varnel("sweep study.toml --out whole.csv").status, 0);
  ASSERT_EQ(varnel("sweep study.toml --shard 2/3 --out part.csv").status, 0);
  const std::string part = read_text(dir / "part.csv");
  EXPECT_EQ(part.rfind("# varnel sweep part 2/3, study ", 0), 0u) << part.substr(0, 200);
  EXPECT_NE(part.find(", from item 100, 100 of 300\n"), std::string::npos);
  // After the comment lines: the header and rows 101 to 200 of the whole.
  const std::string whole = read_text(dir / "whole.csv");
  std::vector<std::size_t> starts{0};
  for (std::size_t at = whole.find('\n'); at != std::string::npos; at = whole.find('\n', at + 1))
    starts.push_back(at + 1);
  const std::string header = whole.substr(0, starts[1]);
  const std::string rows = whole.substr(starts[101], starts[201] - starts[101]);
  EXPECT_NE(part.find("\n" + header + rows), std::string::npos);
  EXPECT_EQ(part.substr(part.size() - rows.size()), rows);
}

TEST_F(ShardCommand, SkipExistingRunsOnlyWhatIsMissing) {
  ASSERT_EQ(varnel("sweep study.toml --shard 1/2 --out part-1.csv").status, 0);
  const std::string first = read_text(dir / "part-1.csv");
  const outcome skipped = varnel("sweep study.toml --shard 1/2 --out part-1.csv --skip-existing");
  EXPECT_EQ(skipped.status, 0) << skipped.err;
  EXPECT_NE(skipped.out.find("part-1.csv exists: skipped"), std::string::npos) << skipped.out;
  EXPECT_EQ(skipped.out.find("points in"), std::string::npos) << "nothing was computed";
  const outcome missing = varnel("sweep study.toml --shard 2/2 --out part-2.csv --skip-existing");
  EXPECT_EQ(missing.status, 0) << missing.err;
  EXPECT_NE(missing.out.find("150 points in"), std::string::npos);
  // A file of another shard or study is not taken for this one.
  const outcome other = varnel("sweep study.toml --shard 2/2 --out part-1.csv --skip-existing");
  EXPECT_EQ(other.status, 2);
  EXPECT_NE(other.err.find("part-1.csv exists but is not part 2/2 of this study"),
            std::string::npos)
      << other.err;
  EXPECT_EQ(read_text(dir / "part-1.csv"), first);
}

struct bad_merge {
  const char *name;
  const char *parts;  // of part-1.csv to part-3.csv (shards of 3) and other.csv
  const char *message;
};

class ShardBadMerge : public ShardCommand, public ::testing::WithParamInterface<bad_merge> {};

TEST_P(ShardBadMerge, FailsWithItsMessageAndNoOutput) {
  const bad_merge &c = GetParam();
  for (int i = 1; i <= 3; ++i) {
    const std::string n = std::to_string(i);
    ASSERT_EQ(varnel("sweep study.toml --shard " + n + "/3 --out part-" + n + ".csv").status, 0);
  }
  // other.csv: shard 3 of a study that differs in one setting.
  std::string changed = study;
  changed.replace(changed.find("reach_r = 0.2"), 13, "reach_r = 0.3");
  write_text(dir / "other.toml", changed);
  ASSERT_EQ(varnel("sweep other.toml --shard 3/3 --out other.csv").status, 0);
  // short.csv: part 3 less its last row; plain.csv: an unsharded CSV.
  std::string part3 = read_text(dir / "part-3.csv");
  part3.erase(part3.rfind('\n', part3.size() - 2) + 1);
  write_text(dir / "short.csv", part3);
  ASSERT_EQ(varnel("sweep study.toml --out plain.csv").status, 0);
  ASSERT_EQ(
      varnel("search '" EXAMPLES_DIR "/search_location.toml' --shard 3/3 --out search.csv").status,
      0);

  const outcome o = varnel(std::string("merge ") + c.parts + " --out all.csv");
  EXPECT_EQ(o.status, 2);
  EXPECT_NE(o.err.find(c.message), std::string::npos) << o.err;
  EXPECT_FALSE(fs::exists(dir / "all.csv"));
}

const bad_merge bad_merges[] = {
    {"missing_shard", "part-1.csv part-3.csv", "items 100 to 199 of 300 are in no part"},
    {"missing_last_shard", "part-1.csv part-2.csv", "items 200 to 299 of 300 are in no part"},
    {"duplicate", "part-1.csv part-2.csv part-2.csv part-3.csv",
     "part-2.csv and part-2.csv both hold items 100 to 199"},
    {"other_study", "part-1.csv part-2.csv other.csv", "are parts of different studies"},
    {"short_part", "part-1.csv part-2.csv short.csv",
     "short.csv holds 99 rows, its header says 100"},
    {"not_a_part", "plain.csv", "plain.csv is not a part of a sharded study"},
    {"search_and_sweep", "part-1.csv part-2.csv search.csv", "are parts of different studies"},
    {"no_file", "part-1.csv nothing.csv", "cannot open nothing.csv"},
};

INSTANTIATE_TEST_SUITE_P(Merge, ShardBadMerge, ::testing::ValuesIn(bad_merges),
                         [](const auto &p) { return std::string(p.param.name); });

// As a batch system cancels: SIGTERM while the workers run. The sweep stops
// them, exits non-zero and leaves neither the CSV nor its partial file.
TEST_F(ShardCommand, SigtermStopsTheSweepAndLeavesNoFile) {
  std::string big = study;
  big.replace(big.find("step = 5}"), 9, "step = 0.001}");
  write_text(dir / "big.toml", big);
  const std::string script =
      "cd '" + dir.string() +
      "' && { '" VARNEL_EXE
      "' sweep big.toml --jobs 2 --shard 1/2 --out part-1.csv >out.txt 2>err.txt & pid=$!; "
      "n=0; until ls part-1.csv.*.partial >/dev/null 2>&1 || [ $n -gt 300 ]; do "
      "n=$((n+1)); sleep 0.1; done; kill -TERM $pid; wait $pid; echo $? >status.txt; }";
  ASSERT_EQ(std::system(script.c_str()), 0);
  EXPECT_NE(read_text(dir / "status.txt"), "0\n");
  EXPECT_NE(read_text(dir / "err.txt").find("varnel: error: stopped by SIGTERM"), std::string::npos)
      << read_text(dir / "err.txt");
  for (const auto &entry : fs::directory_iterator(dir)) {
    EXPECT_EQ(entry.path().filename().string().rfind("part-1.csv", 0), std::string::npos)
        << entry.path();
  }
}

}  // namespace
