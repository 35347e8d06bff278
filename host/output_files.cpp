/*
 * Guards a command's output paths and undoes its writes on failure. The check expands each path to
 * the files it stands for, then compares those with the inputs' files and with the outputs
 * accepted so far, throwing host_error at the first problem. The writing step makes no such check,
 * so a clash has to be found before it runs.
 */
#include "host/output_files.h"

#include <cctype>
#include <system_error>

#include <fmt/format.h>

#include "host/host_error.h"

namespace varnel_host {

namespace fs = std::filesystem;

std::vector<fs::path> record_files(const fs::path &cfg) {
  fs::path dat = cfg;
  const std::string ext = cfg.extension().string();
  // The last letter of the extension sets the case: "a.CFG" pairs with "a.DAT", "a.cfg" with
  // "a.dat". A path without an extension gets ".dat".
  dat.replace_extension(
      !ext.empty() && std::isupper(static_cast<unsigned char>(ext.back())) ? "DAT" : "dat");
  return {cfg, dat};
}

namespace {

// Both the same file: by resolved path, or, where both exist, by identity
// (hard links).
bool same_file(const fs::path &a, const fs::path &b) {
  std::error_code ec;
  const fs::path ca = fs::weakly_canonical(fs::absolute(a), ec);
  // Skipped after a failure, since a second call that succeeds would clear ec and hide it.
  const fs::path cb = ec ? fs::path() : fs::weakly_canonical(fs::absolute(b), ec);
  if (!ec && ca == cb) return true;
  std::error_code ea, eb;
  // equivalent reports an error for a missing file, and an output often does not exist yet.
  if (fs::exists(a, ea) && fs::exists(b, eb)) {
    std::error_code e;
    return fs::equivalent(a, b, e);
  }
  return false;
}

std::vector<fs::path> files_of(const fs::path &p) {
  const std::string ext = p.extension().string();
  if (ext == ".cfg" || ext == ".CFG") return record_files(p);
  return {p};
}

// A missing path is no device. Links are followed, so one that leads to a regular file counts as
// that file.
bool is_device(const fs::path &p) {
  std::error_code ec;
  const fs::file_status s = fs::status(p, ec);
  return !ec && fs::exists(s) && !fs::is_regular_file(s) && !fs::is_directory(s);
}

}  // namespace

void check_output_files(const std::vector<fs::path> &inputs,
                        const std::vector<output_file> &outputs) {
  // The pointers refer into outputs, which must stay in place during the check; they supply the
  // other option's name for the message.
  std::vector<std::pair<const output_file *, fs::path>> written;
  for (const output_file &o : outputs) {
    if (o.path.empty() || o.path == "-") continue;
    if (o.record) {
      for (const fs::path &file : record_files(o.path)) {
        if (is_device(file)) {
          throw host_error(
              fmt::format("{} {}: {} is not a regular file; a record is written as "
                          "two files, FILE.cfg and FILE.dat",
                          o.option, o.path.string(), file.string()));
        }
      }
    }
    // Devices skip the clash checks too, so two outputs may both name /dev/stdout.
    if (is_device(o.path)) continue;
    // A bare "out.csv" has an empty parent path, which is_directory would not accept as a folder.
    const fs::path folder = o.path.parent_path().empty() ? fs::path(".") : o.path.parent_path();
    std::error_code ec;
    if (!fs::is_directory(folder, ec)) {
      throw host_error(fmt::format("{} {}: the folder {} does not exist", o.option, o.path.string(),
                                   folder.string()));
    }
    if (fs::is_directory(o.path, ec)) {
      throw host_error(fmt::format("{} {} is a folder", o.option, o.path.string()));
    }
    for (const fs::path &file : files_of(o.path)) {
      for (const fs::path &input : inputs) {
        for (const fs::path &in : files_of(input)) {
          if (same_file(file, in)) {
            throw host_error(fmt::format("{} {} would overwrite the input {}", o.option,
                                         o.path.string(), in.string()));
          }
        }
      }
      for (const auto &[other, other_file] : written) {
        if (same_file(file, other_file)) {
          throw host_error(fmt::format("{} and {} name the same file {}", other->option, o.option,
                                       file.string()));
        }
      }
    }
    // Added only after the comparisons, so an output's own files are not held against it.
    for (const fs::path &file : files_of(o.path)) written.emplace_back(&o, file);
  }
}

void write_all_or_none(const std::vector<pending_output> &outputs) {
  std::size_t done = 0;
  try {
    for (; done < outputs.size(); ++done) outputs[done].write();
  } catch (...) {
    // The writer that threw is not covered: done still holds its index, so it has to clear up its
    // own files.
    for (std::size_t k = 0; k < done; ++k) {
      for (const fs::path &file : outputs[k].files) {
        if (is_device(file)) continue;
        std::error_code ignored;
        // A failed removal is ignored so that the writer's own exception is the one that reaches
        // the caller.
        fs::remove(file, ignored);
      }
    }
    throw;
  }
}

}  // namespace varnel_host
