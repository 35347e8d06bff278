// Replays the conformance vectors against a built library loaded by path, as
// a real host loads it, and compares every expectation byte for byte.
//
//   vector_replay LIBRARY VECTOR_DIR_OR_FILE...
//
// Prints one line per failed file and, last, "N passed, M failed".
#include <algorithm>
#include <cinttypes>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include <varnel/instance.h>
#include "tests/library_loader.h"

namespace {

constexpr int kSlots = 8;
constexpr int kRecordSize = VARNEL_RECORD_SIZE;

// Host-side state for one instance, kept apart from the record so the vectors can act as the host.
// wire() and target() store addresses of hb and hf elements inside the record, so a slot must stay
// at the same address while its instance lives. nan_mark holds one flag per 4-byte word of the
// record, while expected is tracked per byte.
struct Slot {
  Varnel_instance *instance = nullptr;
  alignas(8) uint8_t hb[64] = {};
  alignas(8) float hf[60] = {};
  uint8_t expected[kRecordSize] = {};
  bool nan_mark[kRecordSize / 4] = {};
};

struct Failure {
  std::string message;
};

// Byte ranges, upper end excluded, that check_rec() leaves out because the addresses in them
// differ from run to run. The last one, 2560 to 2607, is the six 8-byte pointers that wire()
// stores.
bool is_address_field(int off) {
  return (off >= 1928 && off < 1936) || (off >= 1992 && off < 2000) ||
         (off >= 2008 && off < 2016) || (off >= 2560 && off < 2608);
}

// stoull stops quietly at the first character it can't use, so the consumed length is compared
// with the token length: "1g" is rejected instead of read as 1. An empty or overflowing token
// makes stoull throw, which run() reports like any other bad line.
uint64_t parse_hex(const std::string &s) {
  size_t used = 0;
  uint64_t v = std::stoull(s, &used, 16);
  if (used != s.size()) throw std::runtime_error("bad hex number '" + s + "'");
  return v;
}

// The token is the bit pattern with the most significant digit first, so "3f800000" gives 1.0.
// Passing bits instead of decimal text keeps NaN payloads, signed zeros and the last bit exact.
float hex_float(const std::string &s) {
  if (s.size() != 8) throw std::runtime_error("bad float token '" + s + "'");
  uint32_t bits = static_cast<uint32_t>(parse_hex(s));
  float f;
  std::memcpy(&f, &bits, 4);
  return f;
}

double hex_double(const std::string &s) {
  if (s.size() != 16) throw std::runtime_error("bad double token '" + s + "'");
  uint64_t bits = parse_hex(s);
  double d;
  std::memcpy(&d, &bits, 8);
  return d;
}

int to_int(const std::string &s) {
  size_t used = 0;
  long v = std::stol(s, &used, 10);
  if (used != s.size()) throw std::runtime_error("bad integer '" + s + "'");
  return static_cast<int>(v);
}

// NaN has all exponent bits set and a nonzero mantissa: 7fc00000 passes, 7f800000 (infinity) does
// not. The sign bit is ignored.
bool is_nan_bits(uint32_t bits) {
  return (bits & 0x7f800000u) == 0x7f800000u && (bits & 0x7fffffu);
}

std::string hex_bytes(const uint8_t *p, size_t n) {
  std::string s;
  char buf[3];
  for (size_t i = 0; i < n; ++i) {
    std::snprintf(buf, sizeof buf, "%02x", p[i]);
    s += buf;
  }
  return s;
}

// Runs one vector file against its own set of slots. Commands change slot state in file order, and
// the first mismatch or malformed line ends the run. The library is held by reference and must
// outlive this object, since the destructor still calls its cleanup.
class Replayer {
 public:
  Replayer(const varnel_test::Library &lib, std::string file) : lib_(lib), file_(std::move(file)) {
    slots_ = std::make_unique<Slot[]>(kSlots);
  }
  ~Replayer() {
    for (int k = 0; k < kSlots; ++k) {
      if (slots_[k].instance) lib_.cleanup(slots_[k].instance);
    }
  }

  // Returns an empty string when the file passes, else the first failure.
  std::string run() {
    std::ifstream in(file_, std::ios::binary);
    if (!in) return "cannot open file";
    std::string line;
    bool saw_end = false;
    try {
      while (std::getline(in, line)) {
        ++line_no_;
        if (!line.empty() && line.back() == '\r') line.pop_back();
        auto hash = line.find('#');
        if (hash != std::string::npos) line.erase(hash);
        std::istringstream ls(line);
        std::vector<std::string> t;
        for (std::string tok; ls >> tok;) t.push_back(tok);
        if (t.empty()) continue;
        if (saw_end) return where() + "content after 'end'";
        // Blank and comment lines may still follow 'end', but another command is an error.
        // Requiring 'end' makes a truncated file fail instead of passing on the part that was
        // left.
        if (t[0] == "end") {
          saw_end = true;
          continue;
        }
        std::string err = command(t);
        if (!err.empty()) return where() + err;
      }
    } catch (const std::exception &e) {
      return where() + e.what();
    }
    if (!saw_end) return "file does not end with 'end'";
    return "";
  }

 private:
  std::string where() const {
    return "line " + std::to_string(line_no_) + " (step " + std::to_string(steps_) + "): ";
  }

  Slot &slot(const std::string &tok) {
    int k = to_int(tok);
    if (k < 0 || k >= kSlots) throw std::runtime_error("bad slot " + tok);
    return slots_[k];
  }

  // The instance pointer is also the start of the record, so the vectors' offsets apply to it
  // directly. Throws for a slot that was never created or has been cleaned up.
  uint8_t *record(Slot &s) {
    if (!s.instance) throw std::runtime_error("slot has no instance");
    return reinterpret_cast<uint8_t *>(s.instance);
  }

  // Turns a symbolic target into a real address: "hb:3" is &hb[3], "hf:6" is &hf[6] and "rec:1056"
  // is byte 1056 of the slot's own record. This keeps run-dependent addresses out of the files.
  void *target(Slot &s, const std::string &t) {
    if (t == "null") return nullptr;
    auto colon = t.find(':');
    if (colon == std::string::npos) throw std::runtime_error("bad target " + t);
    std::string kind = t.substr(0, colon);
    int n = to_int(t.substr(colon + 1));
    if (kind == "hb" && n >= 0 && n < 64) return &s.hb[n];
    if (kind == "hf" && n >= 0 && n < 60) return &s.hf[n];
    if (kind == "rec" && n >= 0 && n < kRecordSize) return record(s) + n;
    throw std::runtime_error("bad target " + t);
  }

  // Copies the pointer's 8 bytes as they are, which assumes 64-bit addresses; memcpy puts no
  // alignment demand on the offset.
  static void put_address(uint8_t *rec, int off, const void *p) { std::memcpy(rec + off, &p, 8); }

  // Gives the ports a fixed layout in the slot's host buffers, which the hb, hbytes and analog
  // commands then rely on. Each port is an 8-byte address followed by a mask byte.
  void wire(Slot &s) {
    uint8_t *rec = record(s);
    auto port = [&](int off, uint8_t *byte, uint8_t mask) {
      put_address(rec, off, byte);
      rec[off + 8] = mask;
    };
    // Port i gets bit i % 8 of host byte i / 8. Port 33, for example, sits at offset 424 + 528 =
    // 952 and uses hb[4] with mask 0x02.
    for (int i = 0; i < 34; ++i)
      port(424 + 16 * i, &s.hb[i / 8], static_cast<uint8_t>(1u << (i % 8)));
    // Ports 34 and 35 share one host bit, so they can't be told apart through hb.
    port(424 + 16 * 34, &s.hb[4], 0x04);
    port(424 + 16 * 35, &s.hb[4], 0x04);
    port(1000, &s.hb[8], 0x01);
    port(1016, &s.hb[8], 0x10);
    port(16, &s.hb[9], 0x80);
    port(0, &s.hb[10], 0x06);
    // These six floats are the ones the analog command compares.
    for (int j = 0; j < 6; ++j) put_address(rec, 2560 + 8 * j, &s.hf[j]);
    put_address(rec, 1032, &s.hf[6]);
    put_address(rec, 1040, &s.hf[7]);
  }

  // Each token is "offset:value", where the value is null or an offset from the record's own
  // start, so the check doesn't depend on where the record was allocated. "16:1048" expects the
  // pointer at bytes 16 to 23 to equal record + 1048.
  std::string check_ptrs(Slot &s, const std::vector<std::string> &t) {
    uint8_t *rec = record(s);
    std::vector<bool> listed(1056, false);
    for (size_t i = 2; i < t.size(); ++i) {
      auto colon = t[i].find(':');
      if (colon == std::string::npos) throw std::runtime_error("bad ptrs token " + t[i]);
      int off = to_int(t[i].substr(0, colon));
      std::string v = t[i].substr(colon + 1);
      const uint8_t *want = v == "null" ? nullptr : rec + to_int(v);
      const uint8_t *have;
      std::memcpy(&have, rec + off, 8);
      if (have != want) {
        return "ptrs: field " + std::to_string(off) + " expected " +
               (want ? "record+" + v : std::string("null")) + ", got " +
               (have ? "offset " + std::to_string(have - rec) : std::string("null"));
      }
      // Fields past the port table may be listed too; the bound on b keeps them from marking
      // beyond its 1056 bytes.
      for (int b = off; b < off + 8 && b < 1056; ++b) listed[b] = true;
    }
    // What no token listed must be zero, so a stray pointer or mask fails as well.
    for (int b = 0; b < 1056; ++b) {
      if (!listed[b] && rec[b] != 0) {
        return "ptrs: port-table byte " + std::to_string(b) + " expected 00, got " +
               hex_bytes(rec + b, 1);
      }
    }
    return "";
  }

  // Tokens are changes to the slot's expected image, not a full dump: bytes not listed must still
  // match what earlier rec commands set, starting from zero at creation. The whole record from
  // 1056 on is then compared, so an unexpected write elsewhere is caught too. Lower offsets belong
  // to check_ptrs().
  std::string check_rec(Slot &s, const std::vector<std::string> &t) {
    for (size_t i = 2; i < t.size(); ++i) {
      auto colon = t[i].find(':');
      if (colon == std::string::npos) throw std::runtime_error("bad rec token " + t[i]);
      int off = to_int(t[i].substr(0, colon));
      std::string v = t[i].substr(colon + 1);
      if (v == "nan") {
        s.nan_mark[off / 4] = true;
        continue;
      }
      if (v.size() % 2 != 0 || off < 0 || off + static_cast<int>(v.size() / 2) > kRecordSize) {
        throw std::runtime_error("bad rec token " + t[i]);
      }
      for (size_t j = 0; j < v.size() / 2; ++j) {
        // Digits are in memory order here, unlike in set: "1060:0000803f" expects the
        // little-endian float 1.0 at 1060.
        s.expected[off + j] = static_cast<uint8_t>(parse_hex(v.substr(2 * j, 2)));
        // An explicit byte value ends an earlier nan expectation for the whole word.
        s.nan_mark[(off + j) / 4] = false;
      }
    }
    const uint8_t *rec = record(s);
    for (int off = 1056; off < kRecordSize; ++off) {
      if (is_address_field(off)) continue;
      if (s.nan_mark[off / 4]) {
        // The word is tested once, at its first byte; the other three are passed over because any
        // NaN payload is accepted.
        if (off % 4 != 0) continue;
        uint32_t bits;
        std::memcpy(&bits, rec + off, 4);
        if (!is_nan_bits(bits)) {
          return "rec: offset " + std::to_string(off) + " expected nan, got " +
                 hex_bytes(rec + off, 4);
        }
        continue;
      }
      if (rec[off] != s.expected[off]) {
        // Rounds down to the word start so that the message shows the whole 4-byte value around
        // the differing byte.
        int from = off & ~3;
        return "rec: offset " + std::to_string(off) + " expected " +
               hex_bytes(s.expected + off, 1) + ", got " + hex_bytes(rec + off, 1) + " (bytes " +
               std::to_string(from) + "..: expected " + hex_bytes(s.expected + from, 4) + ", got " +
               hex_bytes(rec + from, 4) + ")";
      }
    }
    return "";
  }

  // Executes one tokenised line. An empty result means success and a text means a failed
  // expectation; malformed arguments throw.
  std::string command(const std::vector<std::string> &t) {
    const std::string &c = t[0];
    // n counts the command word itself, hence n - 1 in the message.
    auto need = [&](size_t n) {
      if (t.size() != n)
        throw std::runtime_error("'" + c + "' takes " + std::to_string(n - 1) + " arguments");
    };
    if (c == "varnel-vectors") {
      need(2);
      return t[1] == "1" ? "" : "unknown format version " + t[1];
    }
    if (c == "name") return "";
    if (c == "create") {
      need(6);
      Slot &s = slot(t[1]);
      // Recreating a slot releases its old instance first. The host buffers hb and hf keep their
      // contents; only the expectations are reset below.
      if (s.instance) lib_.cleanup(s.instance);
      s.instance = lib_.init(hex_double(t[2]), hex_double(t[3]), hex_double(t[4]), to_int(t[5]));
      if (!s.instance) return "creation returned null";
      std::memset(s.expected, 0, sizeof s.expected);
      std::memset(s.nan_mark, 0, sizeof s.nan_mark);
      return "";
    }
    if (c == "wire") {
      need(2);
      wire(slot(t[1]));
      return "";
    }
    if (c == "ptr") {
      need(4);
      Slot &s = slot(t[1]);
      put_address(record(s), to_int(t[2]), target(s, t[3]));
      return "";
    }
    if (c == "set") {
      need(5);
      Slot &s = slot(t[1]);
      int off = to_int(t[2]);
      int w = to_int(t[3]);
      if ((w != 1 && w != 2 && w != 4 && w != 8) || static_cast<int>(t[4].size()) != 2 * w ||
          off < 0 || off + w > kRecordSize) {
        throw std::runtime_error("bad set");
      }
      uint64_t v = parse_hex(t[4]);
      uint8_t *rec = record(s);
      // The value is written low byte first: width 4 with 3f800000 stores 00 00 80 3f. The
      // expected image isn't touched, so a changed byte that rec compares has to be listed there
      // as well.
      for (int b = 0; b < w; ++b) rec[off + b] = static_cast<uint8_t>(v >> (8 * b));
      return "";
    }
    if (c == "hb") {
      need(4);
      int b = to_int(t[2]);
      if (b < 0 || b >= 64) throw std::runtime_error("bad host byte");
      slot(t[1]).hb[b] = static_cast<uint8_t>(parse_hex(t[3]));
      return "";
    }
    if (c == "hf") {
      need(4);
      int j = to_int(t[2]);
      if (j < 0 || j >= 60) throw std::runtime_error("bad host float");
      slot(t[1]).hf[j] = hex_float(t[3]);
      return "";
    }
    if (c == "step") {
      need(14);
      Slot &s = slot(t[1]);
      float v[12];
      for (int i = 0; i < 12; ++i) v[i] = hex_float(t[2 + i]);
      ++steps_;
      // The twelve floats are passed as four groups of three. The result is kept for a later ret
      // command and is shared by all slots, so ret refers to the latest step or nullstep.
      last_ret_ = lib_.step(s.instance, v, v + 3, v + 6, v + 9);
      return "";
    }
    if (c == "nullstep") {
      need(1);
      const float zeros[3] = {0, 0, 0};
      ++steps_;
      last_ret_ = lib_.step(nullptr, zeros, zeros, zeros, zeros);
      return "";
    }
    if (c == "cleanup") {
      need(2);
      if (t[1] == "null") {
        lib_.cleanup(nullptr);
        return "";
      }
      Slot &s = slot(t[1]);
      lib_.cleanup(s.instance);
      // Clearing the pointer keeps the destructor from releasing the instance again and makes
      // later record access throw.
      s.instance = nullptr;
      return "";
    }
    if (c == "ret") {
      need(2);
      int want = to_int(t[1]);
      if (last_ret_ != want) {
        return "ret: expected " + t[1] + ", got " + std::to_string(last_ret_);
      }
      return "";
    }
    if (c == "hbytes") {
      need(3);
      Slot &s = slot(t[1]);
      const std::string &want = t[2];
      if (want.size() % 2 != 0 || want.size() / 2 > 64) throw std::runtime_error("bad hbytes");
      // Compares from host byte 0 for as many bytes as the token gives; later bytes are not
      // checked.
      for (size_t b = 0; b < want.size() / 2; ++b) {
        uint8_t w = static_cast<uint8_t>(parse_hex(want.substr(2 * b, 2)));
        if (s.hb[b] != w) {
          return "hbytes: host byte " + std::to_string(b) + " expected " + want.substr(2 * b, 2) +
                 ", got " + hex_bytes(&s.hb[b], 1);
        }
      }
      return "";
    }
    if (c == "analog") {
      need(8);
      Slot &s = slot(t[1]);
      for (int j = 0; j < 6; ++j) {
        uint32_t bits;
        std::memcpy(&bits, &s.hf[j], 4);
        const std::string &w = t[2 + j];
        // Numbers are compared as bit patterns, so +0 and -0 differ, while "nan" accepts every
        // NaN.
        bool ok = w == "nan" ? is_nan_bits(bits) : bits == static_cast<uint32_t>(parse_hex(w));
        if (!ok) {
          char got[9];
          std::snprintf(got, sizeof got, "%08" PRIx32, bits);
          return "analog: output " + std::to_string(j) + " expected " + w + ", got " + got;
        }
      }
      return "";
    }
    if (c == "ptrs") return check_ptrs(slot(t[1]), t);
    if (c == "rec") return check_rec(slot(t[1]), t);
    return "unknown command '" + c + "'";
  }

  const varnel_test::Library &lib_;
  std::string file_;
  std::unique_ptr<Slot[]> slots_;
  int line_no_ = 0;
  int steps_ = 0;
  int last_ret_ = 0;
};

}  // namespace

// The exit code ctest counts as a skip (SKIP_RETURN_CODE).
constexpr int skipped = 77;

int main(int argc, char **argv) {
  if (argc < 3) {
    std::fprintf(stderr, "usage: %s LIBRARY VECTOR_DIR_OR_FILE...\n", argv[0]);
    return 2;
  }
  std::string error;
  varnel_test::Library lib;
  if (!lib.load(argv[1], &error)) {
    std::fprintf(stderr, "%s\n", error.c_str());
    return 2;
  }
  std::vector<std::filesystem::path> files;
  for (int i = 2; i < argc; ++i) {
    std::filesystem::path p(argv[i]);
    // One missing path skips the whole run before any file is replayed, even if other arguments
    // exist.
    if (!std::filesystem::exists(p)) {
      // The vectors come from the shared folder beside the checkout.
      std::printf("skipped: no conformance vectors at %s (the shared folder is missing)\n",
                  argv[i]);
      return skipped;
    }
    if (std::filesystem::is_directory(p)) {
      // Looks at the directory itself, not its subfolders. A file named directly on the command
      // line is taken whatever its extension.
      for (const auto &e : std::filesystem::directory_iterator(p)) {
        if (e.path().extension() == ".vec") files.push_back(e.path());
      }
    } else {
      files.push_back(p);
    }
  }
  // Directory iteration has no defined order, so sorting keeps the output order repeatable.
  std::sort(files.begin(), files.end());
  // Without this, an empty directory would end as "0 passed, 0 failed" with exit code 0.
  if (files.empty()) {
    std::fprintf(stderr, "no vector files found\n");
    return 2;
  }
  int passed = 0;
  int failed = 0;
  for (const auto &f : files) {
    // A new Replayer for each file means slots, counters and the last return value never carry
    // over; its instances are released before the next file starts.
    Replayer r(lib, f.string());
    std::string err = r.run();
    if (err.empty()) {
      ++passed;
    } else {
      ++failed;
      std::printf("FAIL %s: %s\n", f.filename().string().c_str(), err.c_str());
    }
  }
  std::printf("%d passed, %d failed\n", passed, failed);
  return failed == 0 ? 0 : 1;
}
