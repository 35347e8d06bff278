// The files a command writes: checked against its inputs and each other
// before any work, and written all or none.
#ifndef VARNEL_HOST_OUTPUT_FILES_H
#define VARNEL_HOST_OUTPUT_FILES_H

#include <filesystem>
#include <functional>
#include <string>
#include <vector>

namespace varnel_host {

struct output_file {
  std::string option;          // "--out", for messages
  std::filesystem::path path;  // empty: not asked for
  bool record = false;         // FILE.cfg and FILE.dat, renamed into place
};

// Refuses an output that names an input or another output (the same file
// by any path), and one whose folder does not exist. A record FILE.cfg
// stands for its .dat too. A device (/dev/stdout) takes a single file's
// output as it is written, but not a record, whose files are renamed over
// their paths.
void check_output_files(const std::vector<std::filesystem::path> &inputs,
                        const std::vector<output_file> &outputs);

// One output's writer and the files it leaves.
struct pending_output {
  std::vector<std::filesystem::path> files;
  std::function<void()> write;
};

// Runs the writers in order; when one throws, the files of those before it
// are removed, so a failing run leaves none of its outputs.
void write_all_or_none(const std::vector<pending_output> &outputs);

// FILE.cfg and the FILE.dat beside it.
std::vector<std::filesystem::path> record_files(const std::filesystem::path &cfg);

}  // namespace varnel_host

#endif
