// A hostile host, driven by the fuzzer's bytes: arbitrary creation arguments,
// arbitrary bytes written into every record field except the addresses,
// ports connected to host memory, into the record or left null, arbitrary
// input floats, several instances stepped in any order.
//
// The library must not crash, trip a sanitizer, or change host memory it was
// not given: after every step, every host byte may differ from before only
// in the bits of the output ports that point at it, and every host float
// only where an analogue output points; canaries around the host memory
// catch writes just outside it. What the values mean is not checked here.
#include <fuzzer/FuzzedDataProvider.h>

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include <varnel/field_table.h>
#include <varnel/instance.h>

namespace {

constexpr int kMaxInstances = 4;
constexpr int kHostBytes = 24;
constexpr int kHostFloats = 48;
constexpr uint64_t kCanary = 0x5ac3a5c35ac3a5c3ull;

struct HostMemory {
  uint64_t canary_0[2];
  uint8_t bits[kHostBytes];
  uint64_t canary_1[2];
  float floats[kHostFloats];
  uint64_t canary_2[2];
};

[[noreturn]] void fail(const char *what, int index) {
  std::fprintf(stderr, "host memory fault: %s %d\n", what, index);
  std::abort();
}

bool is_address(const varnel::field &f) {
  return f.type == varnel::field_type::address || f.type == varnel::field_type::signal_ref;
}

// Byte offsets of the record a port may point at: the record from its
// evaluation state on, without the address fields (a host that points a
// port at an address field rewrites that address; that is not a fault of
// the library).
std::vector<uint32_t> port_targets(bool floats) {
  std::vector<uint32_t> t;
  for (const auto &f : varnel::record_fields) {
    if (f.offset < 1056 || is_address(f)) continue;
    if (floats && f.type != varnel::field_type::f32) continue;
    const size_t size = f.count * varnel::element_size(f.type);
    for (size_t b = 0; b < size; b += floats ? 4 : 1) t.push_back(f.offset + b);
  }
  return t;
}

// Byte ranges a host may write arbitrary bytes to: everything but the
// addresses, the bit ports' masks and reserved bytes included.
struct Range {
  uint32_t begin, end;
};
std::vector<Range> writable_ranges() {
  std::vector<Range> w;
  for (const auto &f : varnel::record_fields) {
    if (f.type == varnel::field_type::bit_port) {
      for (uint32_t i = 0; i < f.count; ++i)
        w.push_back({f.offset + 16 * i + 8, f.offset + 16 * i + 16});
    } else if (!is_address(f)) {
      w.push_back(
          {f.offset, static_cast<uint32_t>(f.offset + f.count * varnel::element_size(f.type))});
    }
  }
  return w;
}

struct Host {
  FuzzedDataProvider &in;
  const std::vector<uint32_t> &byte_targets;
  const std::vector<uint32_t> &float_targets;
  const std::vector<Range> &writable;
  HostMemory *mem;
  Varnel_instance *inst[kMaxInstances] = {};
  int n = 0;

  uint8_t *record_bytes(int k) { return reinterpret_cast<uint8_t *>(inst[k]); }

  uint8_t *bit_target(int k) {
    switch (in.ConsumeIntegralInRange<int>(0, 3)) {
      case 0:
        return nullptr;
      case 1:
        return record_bytes(k) +
               byte_targets[in.ConsumeIntegralInRange<size_t>(0, byte_targets.size() - 1)];
      default:
        return &mem->bits[in.ConsumeIntegralInRange<int>(0, kHostBytes - 1)];
    }
  }

  float *float_target(int k) {
    switch (in.ConsumeIntegralInRange<int>(0, 3)) {
      case 0:
        return nullptr;
      case 1:
        return reinterpret_cast<float *>(
            record_bytes(k) +
            float_targets[in.ConsumeIntegralInRange<size_t>(0, float_targets.size() - 1)]);
      default:
        return &mem->floats[in.ConsumeIntegralInRange<int>(0, kHostFloats - 1)];
    }
  }

  void connect_bit(int k, bit_port &p) {
    p.address = bit_target(k);
    p.mask = in.ConsumeIntegral<uint8_t>();
  }

  // Which port of instance k to point somewhere: one of the 36 outputs, the
  // four inputs, the 47 input refs, the two parallel-line refs or the six
  // analogue outputs.
  void repoint(int k) {
    Varnel_instance &r = *inst[k];
    const int which = in.ConsumeIntegralInRange<int>(0, 36 + 4 + 47 + 2 + 6 - 1);
    if (which < 36) {
      connect_bit(k, r.result_out[which]);
    } else if (which < 40) {
      bit_port *inputs[4] = {&r.block_in, &r.long_timing_in, &r.output_block_in,
                             &r.result_bypass_in};
      connect_bit(k, *inputs[which - 36]);
    } else if (which < 87) {
      // The refs from current_refs to aux_ref_2 lie back to back.
      float *target = float_target(k);
      std::memcpy(record_bytes(k) + 32 + 8 * (which - 40), &target, sizeof target);
    } else if (which < 89) {
      (which == 87 ? r.parallel_i0_re_ref : r.parallel_i0_im_ref) = float_target(k);
    } else {
      r.analog_out[which - 89] = float_target(k);
    }
  }

  void write_record(int k) {
    const Range &w = writable[in.ConsumeIntegralInRange<size_t>(0, writable.size() - 1)];
    const uint32_t at = in.ConsumeIntegralInRange<uint32_t>(w.begin, w.end - 1);
    const size_t length = in.ConsumeIntegralInRange<size_t>(1, w.end - at);
    const std::vector<uint8_t> bytes = in.ConsumeBytes<uint8_t>(length);
    if (!bytes.empty()) std::memcpy(record_bytes(k) + at, bytes.data(), bytes.size());
  }

  // The host bits and floats the library may write in this step.
  void allowed(uint8_t (&bits)[kHostBytes], bool (&floats)[kHostFloats]) const {
    std::memset(bits, 0, sizeof bits);
    std::memset(floats, 0, sizeof floats);
    const uint8_t *b0 = mem->bits;
    const float *f0 = mem->floats;
    for (int k = 0; k < n; ++k) {
      for (const bit_port &p : inst[k]->result_out) {
        if (p.address >= b0 && p.address < b0 + kHostBytes) bits[p.address - b0] |= p.mask;
      }
      for (float *a : inst[k]->analog_out) {
        if (a >= f0 && a < f0 + kHostFloats) floats[a - f0] = true;
      }
    }
  }

  void check_canaries() const {
    for (int i = 0; i < 2; ++i) {
      if (mem->canary_0[i] != kCanary) fail("canary before the host bytes", i);
      if (mem->canary_1[i] != kCanary) fail("canary after the host bytes", i);
      if (mem->canary_2[i] != kCanary) fail("canary after the host floats", i);
    }
  }

  // The inputs of the previous step, held once the bytes have run out or
  // when the fuzzer asks for it, so that timers can run to their limits.
  float held[12] = {};

  // held = {v_re[3], v_im[3], i_re[3], i_im[3]}.
  void fault_inputs() {
    const float c = -0.5f, sn = 0.8660254f;
    const float v_re[3] = {1.0f, c, c}, v_im[3] = {0.0f, -sn, sn};
    const float load = in.ConsumeIntegralInRange<int>(0, 16) / 16.0f;
    for (int p = 0; p < 3; ++p) {
      held[p] = v_re[p];
      held[3 + p] = v_im[p];
      held[6 + p] = v_re[p] * load;
      held[9 + p] = v_im[p] * load;
    }
    const int a = in.ConsumeIntegralInRange<int>(0, 2);
    const float r = in.ConsumeIntegral<int8_t>() / 8.0f, x = in.ConsumeIntegral<int8_t>() / 8.0f;
    const float i_re = held[6 + a] * 8.0f + 4.0f, i_im = held[9 + a] * 8.0f - 4.0f;
    held[6 + a] = i_re;
    held[9 + a] = i_im;
    // conj(V) I / |I| = r + j x for V = (r - j x) I / |I|; m scales the
    // point.
    const float m = in.ConsumeIntegralInRange<int>(1, 16) / 4.0f;
    const float magnitude = std::sqrt(i_re * i_re + i_im * i_im) / m;
    held[a] = (r * i_re + x * i_im) / magnitude;
    held[3 + a] = (r * i_im - x * i_re) / magnitude;
  }

  void step(int k, bool hold) {
    if (!hold && in.remaining_bytes() > 0) {
      // Any bit pattern, small multiples of a unit, or healthy phases with a
      // fault on one of them at a loop point the bytes choose: often inside
      // a zone, so that its timers run out and outputs operate.
      switch (in.ConsumeIntegralInRange<int>(0, 2)) {
        case 0:
          for (float &x : held) {
            const uint32_t bits = in.ConsumeIntegral<uint32_t>();
            std::memcpy(&x, &bits, sizeof x);
          }
          break;
        case 1: {
          // Steps of 1/8, or of 1/2048 for the small voltages of the in-phase
          // and low-level tests.
          const float unit = in.ConsumeBool() ? 8.0f : 2048.0f;
          for (float &x : held) x = static_cast<float>(in.ConsumeIntegral<int8_t>()) / unit;
          break;
        }
        default:
          fault_inputs();
          break;
      }
    }
    float v[12];
    std::memcpy(v, held, sizeof v);
    uint8_t may_bits[kHostBytes];
    bool may_float[kHostFloats];
    allowed(may_bits, may_float);
    HostMemory before;
    std::memcpy(&before, mem, sizeof before);

    // Now and then one input array is missing: nothing may change.
    const float *arrays[4] = {v, v + 3, v + 6, v + 9};
    const int missing = in.ConsumeIntegralInRange<int>(0, 63);
    if (missing < 4) arrays[missing] = nullptr;
    Varnel_step(inst[k], arrays[0], arrays[1], arrays[2], arrays[3]);

    check_canaries();
    for (int i = 0; i < kHostBytes; ++i) {
      if ((before.bits[i] ^ mem->bits[i]) & ~may_bits[i]) fail("host byte", i);
    }
    for (int i = 0; i < kHostFloats; ++i) {
      if (!may_float[i] && std::memcmp(&before.floats[i], &mem->floats[i], sizeof(float)) != 0) {
        fail("host float", i);
      }
    }
  }
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  static const std::vector<uint32_t> byte_targets = port_targets(false);
  static const std::vector<uint32_t> float_targets = port_targets(true);
  static const std::vector<Range> writable = writable_ranges();

  FuzzedDataProvider in(data, size);
  HostMemory *mem = new HostMemory;
  for (int i = 0; i < 2; ++i) mem->canary_0[i] = mem->canary_1[i] = mem->canary_2[i] = kCanary;
  // Few bytes go into the setup, so that most of the input drives steps.
  // Bytes 0..15 start with bits set and clear; 16..23, where the input ports
  // start, clear.
  for (int i = 0; i < kHostBytes; ++i) mem->bits[i] = i < 16 ? static_cast<uint8_t>(i * 37) : 0;
  for (int i = 0; i < kHostFloats; ++i) mem->floats[i] = static_cast<float>(i - 24) / 8.0f;

  Host host{in, byte_targets, float_targets, writable, mem};
  host.n = in.ConsumeIntegralInRange<int>(1, kMaxInstances);
  for (int k = 0; k < host.n; ++k) {
    // Any doubles, or a plausible line.
    double reach_r, reach_x, angle;
    int32_t mode;
    if (in.ConsumeBool()) {
      reach_r = in.ConsumeFloatingPoint<double>();
      reach_x = in.ConsumeFloatingPoint<double>();
      angle = in.ConsumeFloatingPoint<double>();
      mode = in.ConsumeIntegral<int32_t>();
    } else {
      reach_r = in.ConsumeIntegralInRange<int>(1, 64) / 4.0;
      reach_x = in.ConsumeIntegralInRange<int>(1, 64) / 4.0;
      angle = in.ConsumeIntegralInRange<int>(30, 89);
      mode = in.ConsumeIntegralInRange<int32_t>(0, 2);
    }
    host.inst[k] = Varnel_init(reach_r, reach_x, angle, mode);
    if (host.inst[k] == nullptr) std::abort();
  }
  for (int k = 0; k < host.n; ++k) {
    // To begin with every output on a host bit, several to a byte; then the
    // fuzzer moves ports anywhere.
    Varnel_instance &r = *host.inst[k];
    for (int i = 0; i < VARNEL_OUTPUTS; ++i) {
      r.result_out[i].address = &mem->bits[(i + 5 * k) % kHostBytes];
      r.result_out[i].mask = static_cast<uint8_t>(1u << (i / 3 % 8));
    }
    for (int i = 0; i < 6; ++i) r.analog_out[i] = &mem->floats[i + 6 * k];
    bit_port *inputs[4] = {&r.block_in, &r.long_timing_in, &r.output_block_in, &r.result_bypass_in};
    for (int i = 0; i < 4; ++i) *inputs[i] = {&mem->bits[16 + i], 1, {}};
    r.output_block_enable = in.ConsumeBool();
    const int ports = in.ConsumeIntegralInRange<int>(0, 6);
    for (int i = 0; i < ports; ++i) host.repoint(k);
  }

  // Hundreds of steps even from a short input: once the bytes run out the
  // provider yields zeros and every action is a step of the next instance.
  const int steps = 200 + in.ConsumeIntegralInRange<int>(0, 600);
  int next = 0;
  for (int s = 0; s < steps; ++s) {
    const int k = in.ConsumeIntegralInRange<int>(0, host.n - 1);
    switch (in.ConsumeIntegralInRange<int>(0, 15)) {
      case 12:
        host.write_record(k);
        break;
      case 13:
        host.repoint(k);
        break;
      case 14:
        host.mem->bits[in.ConsumeIntegralInRange<int>(0, kHostBytes - 1)] =
            in.ConsumeIntegral<uint8_t>();
        break;
      case 15:
        host.step(k, false);
        break;
      case 11:
        host.step(k, true);
        break;
      default:  // also every action once the bytes have run out
        host.step(next, false);
        next = (next + 1) % host.n;
        break;
    }
  }

  for (int k = 0; k < host.n; ++k) Varnel_cleanup(host.inst[k]);
  delete mem;
  return 0;
}
