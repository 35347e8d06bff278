// The field table against the compiled record, and the record right after
// creation against the table's "after creation" column.
#include <gtest/gtest.h>

#include <cstddef>
#include <cstring>
#include <set>
#include <string>

#include <varnel/field_table.h>
#include "tests/host_fixture.h"

namespace {

using varnel::field_type;
using varnel::record_fields;
using varnel::writer;

// One member of Varnel_instance as the compiler laid it out: its name, its offset from the start
// of the record and its whole size in bytes, arrays included. These values come from the header
// alone, so they are an independent measure to hold the hand-listed entries of record_fields
// against. The first test compares the two; the other two tests use record_fields on its own.
struct compiled_field {
  const char *name;
  std::size_t offset;
  std::size_t size;
};

// Builds one entry from a member name, so the string, the offset and the size cannot refer to
// different members. sizeof does not evaluate its operand, so the null pointer is never
// dereferenced. For an array member sizeof gives the full array, which is why the test multiplies
// count by element size before comparing.
#define FIELD(n)                                                                          \
  compiled_field {                                                                        \
#n, offsetof(Varnel_instance, n), sizeof(static_cast <Varnel_instance *>(nullptr)->n) \
  }

// The order matters: entry i is compared with record_fields[i], so a member added to the record
// needs an entry at the same position in both lists. The reserved members are listed too, because
// the first test accounts for every byte and would report a skipped one as a gap.
const compiled_field compiled[] = {FIELD(output_block_in),
                                   FIELD(result_bypass_in),
                                   FIELD(current_refs),
                                   FIELD(voltage_refs),
                                   FIELD(pp_voltage_refs),
                                   FIELD(i1_refs),
                                   FIELD(i2_refs),
                                   FIELD(i0_refs),
                                   FIELD(v1_refs),
                                   FIELD(v2_refs),
                                   FIELD(v0_refs),
                                   FIELD(aux_ref_1),
                                   FIELD(aux_ref_2),
                                   FIELD(reserved_408),
                                   FIELD(result_out),
                                   FIELD(block_in),
                                   FIELD(long_timing_in),
                                   FIELD(parallel_i0_re_ref),
                                   FIELD(parallel_i0_im_ref),
                                   FIELD(reserved_1048),
                                   FIELD(loop_re),
                                   FIELD(loop_im),
                                   FIELD(loop_sq),
                                   FIELD(loop_re_abs),
                                   FIELD(loop_im_abs),
                                   FIELD(tilt_axis_offset),
                                   FIELD(reserved_1248),
                                   FIELD(line_axis_offset),
                                   FIELD(seq_dir_2),
                                   FIELD(seq_dir_1),
                                   FIELD(current_present),
                                   FIELD(phase_loop_selected),
                                   FIELD(earth_fault_detected),
                                   FIELD(zone_operate),
                                   FIELD(zone_pick),
                                   FIELD(zone_result),
                                   FIELD(released_result),
                                   FIELD(load_area_flag),
                                   FIELD(sector_1),
                                   FIELD(sector_2),
                                   FIELD(loop_low_voltage),
                                   FIELD(reserved_1587),
                                   FIELD(load_area_count),
                                   FIELD(sector_1_count),
                                   FIELD(sector_2_count),
                                   FIELD(zone_count),
                                   FIELD(earth_fault_count),
                                   FIELD(seq_dir_1_count),
                                   FIELD(reserved_1898),
                                   FIELD(voltage_mag_snapshot),
                                   FIELD(current_mag_snapshot),
                                   FIELD(reserved_1924),
                                   FIELD(self_ptr),
                                   FIELD(reserved_1936),
                                   FIELD(earth_select_floor),
                                   FIELD(phase_select_floor),
                                   FIELD(loop_values_ptr),
                                   FIELD(impedance_scale),
                                   FIELD(reserved_2004),
                                   FIELD(enable_ptr),
                                   FIELD(short_count_zone),
                                   FIELD(reserved_2017),
                                   FIELD(evaluation_enable),
                                   FIELD(output_block_enable),
                                   FIELD(low_voltage_check_enable),
                                   FIELD(load_block_enable),
                                   FIELD(zone_circle),
                                   FIELD(reserved_2039),
                                   FIELD(k0_a_re),
                                   FIELD(k0_a_im),
                                   FIELD(k0_b_re),
                                   FIELD(k0_b_im),
                                   FIELD(zone_settings),
                                   FIELD(tan_angle),
                                   FIELD(tan_85deg),
                                   FIELD(zone1_extra_limit),
                                   FIELD(zone1_extra_limit_drop),
                                   FIELD(zone0_extra_limit),
                                   FIELD(zone0_extra_limit_drop),
                                   FIELD(i_presence_set_level),
                                   FIELD(i_presence_clear_level),
                                   FIELD(low_voltage_sq_threshold),
                                   FIELD(drop_off_ratio),
                                   FIELD(sector_2_reset_factor),
                                   FIELD(drop_off_ratio_sq),
                                   FIELD(zone_direction_mode),
                                   FIELD(sector_slope_1),
                                   FIELD(sector_slope_2),
                                   FIELD(load_slope),
                                   FIELD(load_re_upper),
                                   FIELD(load_re_lower),
                                   FIELD(ef_i0_min),
                                   FIELD(ef_i0_ratio),
                                   FIELD(ef_v0_min),
                                   FIELD(parallel_k_re),
                                   FIELD(parallel_k_im),
                                   FIELD(parallel_scale),
                                   FIELD(load_slope_reset_factor),
                                   FIELD(load_re_reset_factor),
                                   FIELD(no_current_countdown),
                                   FIELD(reserved_2553),
                                   FIELD(analog_out),
                                   FIELD(v_re),
                                   FIELD(v_im),
                                   FIELD(i_re),
                                   FIELD(i_im),
                                   FIELD(v12_re),
                                   FIELD(v12_im),
                                   FIELD(v23_re),
                                   FIELD(v23_im),
                                   FIELD(v31_re),
                                   FIELD(v31_im),
                                   FIELD(v_mag),
                                   FIELD(i_mag),
                                   FIELD(v_pp_mag),
                                   FIELD(v1_re),
                                   FIELD(v1_im),
                                   FIELD(v1_mag),
                                   FIELD(v0_re),
                                   FIELD(v0_im),
                                   FIELD(v0_mag),
                                   FIELD(v2_re),
                                   FIELD(v2_im),
                                   FIELD(v2_mag),
                                   FIELD(i1_re),
                                   FIELD(i1_im),
                                   FIELD(i1_mag),
                                   FIELD(i0_re),
                                   FIELD(i0_im),
                                   FIELD(i0_mag),
                                   FIELD(i2_re),
                                   FIELD(i2_im),
                                   FIELD(i2_mag),
                                   FIELD(aux_block_1),
                                   FIELD(aux_block_2),
                                   FIELD(reserved_2884)};

#undef FIELD

// Walks both lists in step and carries the end of the previous field along. Matching names,
// offsets and sizes tie the table to the header, while the running end shows that the fields
// follow one another without holes.
TEST(FieldTable, MatchesCompiledLayoutAndCoversTheRecord) {
  // Fatal on purpose: the loop indexes compiled with the positions of record_fields, so a shorter
  // compiled list would be read past its end.
  ASSERT_EQ(std::size(compiled), std::size(record_fields));
  // The offset at which the next field must begin. It starts at 0, so the first field must sit at
  // the very start of the record.
  std::size_t next = 0;
  for (std::size_t i = 0; i < std::size(record_fields); ++i) {
    const auto &f = record_fields[i];
    // Adds the field name to each failure in this pass, since the numeric comparisons below would
    // not show which field they belong to.
    SCOPED_TRACE(f.name);
    EXPECT_STREQ(f.name, compiled[i].name);
    EXPECT_EQ(f.offset, compiled[i].offset);
    // count is the total number of elements over all rows, not the number per row, so this product
    // is the size of the whole member.
    EXPECT_EQ(f.count * varnel::element_size(f.type), compiled[i].size);
    // Compiler padding between two members fails here as well, so such bytes have to be declared
    // as a reserved member. For example, a field at offset 8 with six 4-byte elements ends at 32,
    // and the next entry must then start at 32.
    EXPECT_EQ(f.offset, next) << "gap or overlap before this field";
    // The elements must divide evenly into rows: 6 elements in 3 rows pass, 7 in 3 leave a
    // remainder of 1. rows must be at least 1 even for a plain field, because a remainder by zero
    // is undefined.
    EXPECT_EQ(f.count % f.rows, 0u);
    next = f.offset + f.count * varnel::element_size(f.type);
  }
  // The loop only checks where fields begin, so the end of the last one is compared here. This
  // catches missing fields or padding at the tail.
  EXPECT_EQ(next, std::size_t{VARNEL_RECORD_SIZE});
}

TEST(FieldTable, NamesAreUnique) {
  // Holds std::string copies, so names are compared by their characters and not by the addresses
  // of the literals.
  std::set<std::string> seen;
  for (const auto &f : record_fields) {
    // Compares the first 8 characters only, so any name with this prefix is exempt, whatever
    // follows it.
    if (std::strncmp(f.name, "reserved", 8) == 0) continue;
    // insert returns false in second when the name is already in the set, so the failure is
    // reported at the later of two equal names.
    EXPECT_TRUE(seen.insert(f.name).second) << f.name;
  }
}

// Every field that creation does not write reads 0 after creation.
TEST(FieldTable, FreshRecordIsZeroWhereCreationWritesNothing) {
  // No port is connected and no step is run before the bytes are read, so a nonzero byte can only
  // come from creation itself.
  Varnel_instance *fresh = varnel_test::library().init(0.8, 1.2, 75.0, 1);
  ASSERT_NE(fresh, nullptr);
  // Reading through unsigned char is allowed for an object of any type, so pointers, floats and
  // counters can all be checked by one loop.
  const auto *bytes = reinterpret_cast<const unsigned char *>(fresh);
  for (const auto &f : record_fields) {
    // Fields with either of these two writers may hold nonzero values after creation, so both are
    // left out of the zero check.
    const bool by_creation =
        f.written_by == writer::creation || f.written_by == writer::creation_host;
    if (by_creation) continue;
    const std::size_t size = f.count * varnel::element_size(f.type);
    // The check is on bytes, not values, and so is stricter than comparing with 0: a float of
    // -0.0f would fail because its sign bit is set.
    for (std::size_t b = 0; b < size; ++b) {
      // Stops the test at the first nonzero byte; the number printed counts from the start of the
      // field, not of the record.
      ASSERT_EQ(bytes[f.offset + b], 0) << f.name << " byte " << b;
    }
  }
  varnel_test::library().cleanup(fresh);
}

}  // namespace
