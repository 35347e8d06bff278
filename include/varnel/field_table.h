// The one table of the record's fields: name, byte offset, type, element
// count, writer and value after creation. The host's setting names, its record
// dump and the installed JSON field table all come from here; a test holds
// every row against the compiled layout.
#ifndef VARNEL_FIELD_TABLE_H
#define VARNEL_FIELD_TABLE_H

#include <cstddef>
#include <cstdint>

namespace varnel {

// The type of one element, not of the whole field. The table uses bytes for stretches it gives no
// inner layout: the reserved ranges and the two aux blocks, which hold an f64 that no other type
// here could name. A new enumerator needs a case in both element_size and type_name; neither
// switch has a default, so a compiler that checks switches over enums can point out a missing one.
enum class field_type : uint8_t { u8, i16, f32, address, bit_port, signal_ref, bytes };
// The stage that fills a field. A row holds one value, so a field that creation starts and the
// host may then replace needs the combined creation_host. In the table, none appears on reserved
// ranges alone, and the evaluation and step fields start at 0.
enum class writer : uint8_t { none, host, creation, creation_host, evaluation, step };

// A row covers element_size(type) * count bytes from its offset, and the next row starts where it
// ends. result_out starts at 424 and takes 36 * 16 = 576 bytes, so block_in follows at 1000.
// Resizing a field therefore shifts the rows after it, unless a reserved range takes up the
// difference.
struct field {
  // Code looks fields up by this text, as in find_field("tan_angle"), so renaming a row still
  // compiles there and the lookup goes wrong only at run time.
  const char *name;
  // Counted in bytes from the start of the record. Some reserved rows keep the next field aligned:
  // reserved_1587 is a single byte, which lets the i16 load_area_count start at the even offset
  // 1588.
  uint32_t offset;
  // Sets the element width, so changing it moves the end of the field even if count stays: the six
  // i16 of zone_direction_mode take 12 bytes, where six f32 would take 24.
  field_type type;
  // For a two-dimensional field this is the product of both dimensions, and a setting's element
  // index runs over it flat: entry k of zone z in zone_settings is z * 16 + k, from 0 to 95.
  uint32_t count;  // elements in all
  // The inner dimension is count / rows, so rows has to divide count and cannot be 0:
  // zone_settings has 96 / 6 = 16 entries per zone. A one-dimensional field keeps 1 however long
  // it is, as loop_re does with 9 elements.
  uint32_t rows;   // outer dimension of a two-dimensional array, else 1
  writer written_by;
  // Text for a reader, not a value to parse: some rows hold a number such as 1.05, others words
  // such as derived. One text covers all elements, so differences among them are spelled out, as
  // for zone_direction_mode, where zone 0 differs from zones 1 to 5.
  const char *after_creation;
};

// Gives the bytes of one element; a field takes this times its count. Being constexpr, it can
// serve in compile-time checks of the table, such as that each row ends where the next begins. The
// sizes are fixed numbers, not sizeof results, so they stay the same whatever target compiles
// this.
inline constexpr std::size_t element_size(field_type t) {
  switch (t) {
    case field_type::u8:
    // For bytes the count is itself the length: reserved_2884 has 788 elements and ends at 2884 +
    // 788 = 3672, the size of the record.
    case field_type::bytes:
      return 1;
    case field_type::i16:
      return 2;
    case field_type::f32:
      return 4;
    // Both kinds take the 8 bytes of a 64-bit pointer, which ties the layout to such a target. The
    // nine entries of current_refs fill 72 bytes from 32, so voltage_refs starts at 104.
    case field_type::address:
    case field_type::signal_ref:
      return 8;
    // A port is twice as wide as a signal_ref: output_block_in fills bytes 0 to 15 and
    // result_bypass_in starts at 16.
    case field_type::bit_port:
      return 16;
  }
  // Reached by a value that names no enumerator, such as a cast integer, and by a type added
  // without a case above. Its fields would then have zero length, and an end computed for such a
  // row would fall on its own start.
  return 0;
}

// The literals last for the whole program, so a caller may keep the pointer and must not free it.
// Each repeats its enumerator's spelling, but nothing ties the two together, so a renamed
// enumerator needs its text changed by hand.
inline constexpr const char *type_name(field_type t) {
  switch (t) {
    case field_type::u8:
      return "u8";
    case field_type::i16:
      return "i16";
    case field_type::f32:
      return "f32";
    case field_type::address:
      return "address";
    case field_type::bit_port:
      return "bit_port";
    case field_type::signal_ref:
      return "signal_ref";
    case field_type::bytes:
      return "bytes";
  }
  // An unknown value gives an empty string, not null, so the result can go straight into a
  // std::string.
  return "";
}

// Follows the enumerators' spelling except for creation_host, so turning the text back into a
// writer needs a mapping of its own.
inline constexpr const char *writer_name(writer w) {
  switch (w) {
    case writer::none:
      return "none";
    case writer::host:
      return "host";
    case writer::creation:
      return "creation";
    // Names two stages in one text with a comma inside: comma-separated output has to quote it,
    // and splitting it at the comma would give the names of two other writers.
    case writer::creation_host:
      return "creation, host";
    case writer::evaluation:
      return "evaluation";
    case writer::step:
      return "step";
  }
  return "";
}

// In ascending offset order, reserved ranges included, covering all 3672 bytes.
inline constexpr field record_fields[] = {
    {"output_block_in", 0, field_type::bit_port, 1, 1, writer::host, "unconnected"},
    {"result_bypass_in", 16, field_type::bit_port, 1, 1, writer::host, "unconnected"},
    {"current_refs", 32, field_type::signal_ref, 9, 3, writer::creation,
     "staging slots i_re, i_im, i_mag per phase"},
    {"voltage_refs", 104, field_type::signal_ref, 9, 3, writer::creation,
     "staging slots v_re, v_im, v_mag per phase"},
    {"pp_voltage_refs", 176, field_type::signal_ref, 9, 3, writer::creation,
     "staging slots v12, v23, v31 re, im and v_pp_mag"},
    {"i1_refs", 248, field_type::signal_ref, 3, 1, writer::creation, "i1_re, i1_im, i1_mag"},
    {"i2_refs", 272, field_type::signal_ref, 3, 1, writer::creation, "i2_re, i2_im, i2_mag"},
    {"i0_refs", 296, field_type::signal_ref, 3, 1, writer::creation, "i0_re, i0_im, i0_mag"},
    {"v1_refs", 320, field_type::signal_ref, 3, 1, writer::creation, "v1_re, v1_im, v1_mag"},
    {"v2_refs", 344, field_type::signal_ref, 3, 1, writer::creation, "v2_re, v2_im, v2_mag"},
    {"v0_refs", 368, field_type::signal_ref, 3, 1, writer::creation, "v0_re, v0_im, v0_mag"},
    {"aux_ref_1", 392, field_type::signal_ref, 1, 1, writer::creation, "address of aux_block_1"},
    {"aux_ref_2", 400, field_type::signal_ref, 1, 1, writer::creation, "address of aux_block_2"},
    {"reserved_408", 408, field_type::bytes, 16, 1, writer::none, "0"},
    {"result_out", 424, field_type::bit_port, 36, 1, writer::host, "unconnected"},
    {"block_in", 1000, field_type::bit_port, 1, 1, writer::host, "unconnected"},
    {"long_timing_in", 1016, field_type::bit_port, 1, 1, writer::host, "unconnected"},
    {"parallel_i0_re_ref", 1032, field_type::signal_ref, 1, 1, writer::host, "unconnected"},
    {"parallel_i0_im_ref", 1040, field_type::signal_ref, 1, 1, writer::host, "unconnected"},
    {"reserved_1048", 1048, field_type::bytes, 8, 1, writer::none, "0"},
    {"loop_re", 1056, field_type::f32, 9, 1, writer::evaluation, "0"},
    {"loop_im", 1092, field_type::f32, 9, 1, writer::evaluation, "0"},
    {"loop_sq", 1128, field_type::f32, 9, 1, writer::evaluation, "0"},
    {"loop_re_abs", 1164, field_type::f32, 9, 1, writer::evaluation, "0"},
    {"loop_im_abs", 1200, field_type::f32, 9, 1, writer::evaluation, "0"},
    {"tilt_axis_offset", 1236, field_type::f32, 3, 1, writer::evaluation, "0"},
    {"reserved_1248", 1248, field_type::bytes, 24, 1, writer::none, "0"},
    {"line_axis_offset", 1272, field_type::f32, 9, 1, writer::evaluation, "0"},
    {"seq_dir_2", 1308, field_type::u8, 1, 1, writer::evaluation, "0"},
    {"seq_dir_1", 1309, field_type::u8, 1, 1, writer::evaluation, "0"},
    {"current_present", 1310, field_type::u8, 3, 1, writer::evaluation, "0"},
    {"phase_loop_selected", 1313, field_type::u8, 3, 1, writer::evaluation, "0"},
    {"earth_fault_detected", 1316, field_type::u8, 1, 1, writer::evaluation, "0"},
    {"zone_operate", 1317, field_type::u8, 36, 6, writer::evaluation, "0"},
    {"zone_pick", 1353, field_type::u8, 36, 6, writer::evaluation, "0"},
    {"zone_result", 1389, field_type::u8, 36, 6, writer::evaluation, "0"},
    {"released_result", 1425, field_type::u8, 36, 1, writer::evaluation, "0"},
    {"load_area_flag", 1461, field_type::u8, 9, 1, writer::evaluation, "0"},
    {"sector_1", 1470, field_type::u8, 54, 6, writer::evaluation, "0"},
    {"sector_2", 1524, field_type::u8, 54, 6, writer::evaluation, "0"},
    {"loop_low_voltage", 1578, field_type::u8, 9, 1, writer::evaluation, "0"},
    {"reserved_1587", 1587, field_type::bytes, 1, 1, writer::none, "0"},
    {"load_area_count", 1588, field_type::i16, 9, 1, writer::evaluation, "0"},
    {"sector_1_count", 1606, field_type::i16, 54, 6, writer::evaluation, "0"},
    {"sector_2_count", 1714, field_type::i16, 54, 6, writer::evaluation, "0"},
    {"zone_count", 1822, field_type::i16, 36, 6, writer::evaluation, "0"},
    {"earth_fault_count", 1894, field_type::i16, 1, 1, writer::evaluation, "0"},
    {"seq_dir_1_count", 1896, field_type::i16, 1, 1, writer::evaluation, "0"},
    {"reserved_1898", 1898, field_type::bytes, 2, 1, writer::none, "0"},
    {"voltage_mag_snapshot", 1900, field_type::f32, 3, 1, writer::evaluation, "0"},
    {"current_mag_snapshot", 1912, field_type::f32, 3, 1, writer::evaluation, "0"},
    {"reserved_1924", 1924, field_type::bytes, 4, 1, writer::none, "0"},
    {"self_ptr", 1928, field_type::address, 1, 1, writer::creation, "the record address"},
    {"reserved_1936", 1936, field_type::bytes, 48, 1, writer::none, "0"},
    {"earth_select_floor", 1984, field_type::f32, 1, 1, writer::host, "0"},
    {"phase_select_floor", 1988, field_type::f32, 1, 1, writer::host, "0"},
    {"loop_values_ptr", 1992, field_type::address, 1, 1, writer::creation, "address of loop_re"},
    {"impedance_scale", 2000, field_type::f32, 1, 1, writer::creation_host, "1.0"},
    {"reserved_2004", 2004, field_type::bytes, 4, 1, writer::none, "0"},
    {"enable_ptr", 2008, field_type::address, 1, 1, writer::creation,
     "address of evaluation_enable"},
    {"short_count_zone", 2016, field_type::u8, 1, 1, writer::host, "0"},
    {"reserved_2017", 2017, field_type::bytes, 7, 1, writer::none, "0"},
    {"evaluation_enable", 2024, field_type::u8, 1, 1, writer::creation_host, "1"},
    {"output_block_enable", 2025, field_type::u8, 1, 1, writer::host, "0"},
    {"low_voltage_check_enable", 2026, field_type::u8, 1, 1, writer::host, "0"},
    {"load_block_enable", 2027, field_type::u8, 6, 1, writer::host, "0"},
    {"zone_circle", 2033, field_type::u8, 6, 1, writer::creation_host, "0"},
    {"reserved_2039", 2039, field_type::bytes, 1, 1, writer::none, "0"},
    {"k0_a_re", 2040, field_type::f32, 1, 1, writer::host, "0"},
    {"k0_a_im", 2044, field_type::f32, 1, 1, writer::host, "0"},
    {"k0_b_re", 2048, field_type::f32, 1, 1, writer::host, "0"},
    {"k0_b_im", 2052, field_type::f32, 1, 1, writer::host, "0"},
    {"zone_settings", 2056, field_type::f32, 96, 6, writer::creation_host,
     "graded from reach_r, reach_x; zone 0 zero"},
    {"tan_angle", 2440, field_type::f32, 1, 1, writer::creation_host, "tangent of angle_deg"},
    {"tan_85deg", 2444, field_type::f32, 1, 1, writer::creation_host, "11.430052"},
    {"zone1_extra_limit", 2448, field_type::f32, 1, 1, writer::creation_host, "derived"},
    {"zone1_extra_limit_drop", 2452, field_type::f32, 1, 1, writer::creation_host, "derived"},
    {"zone0_extra_limit", 2456, field_type::f32, 1, 1, writer::host, "0"},
    {"zone0_extra_limit_drop", 2460, field_type::f32, 1, 1, writer::host, "0"},
    {"i_presence_set_level", 2464, field_type::f32, 1, 1, writer::creation_host, "0.01"},
    {"i_presence_clear_level", 2468, field_type::f32, 1, 1, writer::creation_host, "0.011024999"},
    {"low_voltage_sq_threshold", 2472, field_type::f32, 1, 1, writer::host, "0"},
    {"drop_off_ratio", 2476, field_type::f32, 1, 1, writer::creation_host, "1.05"},
    {"sector_2_reset_factor", 2480, field_type::f32, 1, 1, writer::host, "0"},
    {"drop_off_ratio_sq", 2484, field_type::f32, 1, 1, writer::creation_host, "1.1025"},
    {"zone_direction_mode", 2488, field_type::i16, 6, 1, writer::creation_host,
     "zones 1 to 5: low 16 bits of direction_mode; zone 0: 0"},
    {"sector_slope_1", 2500, field_type::f32, 1, 1, writer::host, "0"},
    {"sector_slope_2", 2504, field_type::f32, 1, 1, writer::host, "0"},
    {"load_slope", 2508, field_type::f32, 1, 1, writer::host, "0"},
    {"load_re_upper", 2512, field_type::f32, 1, 1, writer::host, "0"},
    {"load_re_lower", 2516, field_type::f32, 1, 1, writer::host, "0"},
    {"ef_i0_min", 2520, field_type::f32, 1, 1, writer::host, "0"},
    {"ef_i0_ratio", 2524, field_type::f32, 1, 1, writer::host, "0"},
    {"ef_v0_min", 2528, field_type::f32, 1, 1, writer::host, "0"},
    {"parallel_k_re", 2532, field_type::f32, 1, 1, writer::host, "0"},
    {"parallel_k_im", 2536, field_type::f32, 1, 1, writer::host, "0"},
    {"parallel_scale", 2540, field_type::f32, 1, 1, writer::host, "0"},
    {"load_slope_reset_factor", 2544, field_type::f32, 1, 1, writer::host, "0"},
    {"load_re_reset_factor", 2548, field_type::f32, 1, 1, writer::host, "0"},
    {"no_current_countdown", 2552, field_type::u8, 1, 1, writer::evaluation, "0"},
    {"reserved_2553", 2553, field_type::bytes, 7, 1, writer::none, "0"},
    {"analog_out", 2560, field_type::signal_ref, 6, 1, writer::host, "unconnected"},
    {"v_re", 2608, field_type::f32, 3, 1, writer::step, "0"},
    {"v_im", 2620, field_type::f32, 3, 1, writer::step, "0"},
    {"i_re", 2632, field_type::f32, 3, 1, writer::step, "0"},
    {"i_im", 2644, field_type::f32, 3, 1, writer::step, "0"},
    {"v12_re", 2656, field_type::f32, 1, 1, writer::step, "0"},
    {"v12_im", 2660, field_type::f32, 1, 1, writer::step, "0"},
    {"v23_re", 2664, field_type::f32, 1, 1, writer::step, "0"},
    {"v23_im", 2668, field_type::f32, 1, 1, writer::step, "0"},
    {"v31_re", 2672, field_type::f32, 1, 1, writer::step, "0"},
    {"v31_im", 2676, field_type::f32, 1, 1, writer::step, "0"},
    {"v_mag", 2680, field_type::f32, 3, 1, writer::step, "0"},
    {"i_mag", 2692, field_type::f32, 3, 1, writer::step, "0"},
    {"v_pp_mag", 2704, field_type::f32, 3, 1, writer::step, "0"},
    {"v1_re", 2716, field_type::f32, 1, 1, writer::step, "0"},
    {"v1_im", 2720, field_type::f32, 1, 1, writer::step, "0"},
    {"v1_mag", 2724, field_type::f32, 1, 1, writer::step, "0"},
    {"v0_re", 2728, field_type::f32, 1, 1, writer::step, "0"},
    {"v0_im", 2732, field_type::f32, 1, 1, writer::step, "0"},
    {"v0_mag", 2736, field_type::f32, 1, 1, writer::step, "0"},
    {"v2_re", 2740, field_type::f32, 1, 1, writer::step, "0"},
    {"v2_im", 2744, field_type::f32, 1, 1, writer::step, "0"},
    {"v2_mag", 2748, field_type::f32, 1, 1, writer::step, "0"},
    {"i1_re", 2752, field_type::f32, 1, 1, writer::step, "0"},
    {"i1_im", 2756, field_type::f32, 1, 1, writer::step, "0"},
    {"i1_mag", 2760, field_type::f32, 1, 1, writer::step, "0"},
    {"i0_re", 2764, field_type::f32, 1, 1, writer::step, "0"},
    {"i0_im", 2768, field_type::f32, 1, 1, writer::step, "0"},
    {"i0_mag", 2772, field_type::f32, 1, 1, writer::step, "0"},
    {"i2_re", 2776, field_type::f32, 1, 1, writer::step, "0"},
    {"i2_im", 2780, field_type::f32, 1, 1, writer::step, "0"},
    {"i2_mag", 2784, field_type::f32, 1, 1, writer::step, "0"},
    {"aux_block_1", 2788, field_type::bytes, 48, 1, writer::creation, "0, f64 1.0 at byte 24"},
    {"aux_block_2", 2836, field_type::bytes, 48, 1, writer::creation, "0, f64 1.0 at byte 24"},
    {"reserved_2884", 2884, field_type::bytes, 788, 1, writer::none, "0"},
};

// Names of the sixteen entries of one zone's settings.
inline constexpr const char *zone_entry_names[8] = {
    "x_reach",      "r_reach",        "radius_sq",   "x_reach_drop",
    "r_reach_drop", "radius_sq_drop", "r_reach_tan", "r_reach_tan_drop"};

}  // namespace varnel

#endif
