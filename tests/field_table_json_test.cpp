// The installed JSON field table, read back as a host without the C header
// reads it: every row of the table in order, and offsets that find in a real
// record what the library wrote there.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <fstream>
#include <nlohmann/json.hpp>
#include <string>

#include <varnel/field_table.h>
#include "tests/host_fixture.h"

namespace {

using nlohmann::json;

// Parsed once, on the first call, and kept until the program ends, so references into it stay
// valid. If the file cannot be opened, only that first call records the failure; later lookups
// with at() on the empty object throw.
const json &table() {
  static const json j = [] {
    std::ifstream in(VARNEL_FIELDS_JSON);
    if (!in) {
      ADD_FAILURE() << "cannot open " << VARNEL_FIELDS_JSON;
      return json::object();
    }
    return json::parse(in);
  }();
  return j;
}

// Linear search by name. A missing name throws, which fails the calling test instead of letting it
// read from a wrong offset.
const json &row(const std::string &name) {
  for (const json &f : table().at("fields")) {
    if (f.at("name") == name) return f;
  }
  throw std::runtime_error("no field " + name);
}

TEST(FieldsJson, HoldsEveryRowOfTheTableInOrder) {
  const json &j = table();
  EXPECT_EQ(j.at("size"), sizeof(Varnel_instance));
  const json &fields = j.at("fields");
  // Fatal on a mismatch, because the loop indexes both tables with the same i.
  ASSERT_EQ(fields.size(), std::size(varnel::record_fields));
  for (std::size_t i = 0; i < fields.size(); ++i) {
    const varnel::field &f = varnel::record_fields[i];
    const json &r = fields[i];
    SCOPED_TRACE(f.name);
    EXPECT_EQ(r.at("name"), f.name);
    EXPECT_EQ(r.at("offset"), f.offset);
    EXPECT_EQ(r.at("type"), varnel::type_name(f.type));
    // The file's "types" object maps each type name to its element size in bytes, which a reader
    // needs to step through arrays.
    EXPECT_EQ(j.at("types").at(r.at("type").get<std::string>()), varnel::element_size(f.type));
    EXPECT_EQ(r.at("count"), f.count);
    EXPECT_EQ(r.at("rows"), f.rows);
    EXPECT_EQ(r.at("written_by"), varnel::writer_name(f.written_by));
    EXPECT_EQ(r.at("after_creation"), f.after_creation);
  }
}

class RecordThroughJson : public ::testing::Test {
 protected:
  varnel_test::TestRelay relay;
  // Must stay declared after `relay`: members are initialised in declaration order and this one
  // reads relay.rec.
  unsigned char *bytes = reinterpret_cast<unsigned char *>(relay.rec);

  // Record base plus the field's offset plus element times the element size; element 2 of an f32
  // field lies 8 bytes past its offset. The index is not checked against the row's count.
  unsigned char *at(const std::string &name, int element = 0) {
    const json &f = row(name);
    const std::size_t size = table().at("types").at(f.at("type").get<std::string>());
    return bytes + f.at("offset").get<std::size_t>() + size * element;
  }
  void *address(const std::string &name, int element = 0) {
    void *p;
    // Copies the bytes out, so neither the alignment nor the aliasing rules for a typed read
    // matter.
    std::memcpy(&p, at(name, element), sizeof p);
    return p;
  }
  float f32(const std::string &name, int element = 0) {
    float v;
    std::memcpy(&v, at(name, element), sizeof v);
    return v;
  }
};

TEST_F(RecordThroughJson, AddressesThatCreationWrote) {
  EXPECT_EQ(address("self_ptr"), bytes);
  EXPECT_EQ(address("loop_values_ptr"), at("loop_re"));
  EXPECT_EQ(address("enable_ptr"), at("evaluation_enable"));
  EXPECT_EQ(address("aux_ref_1"), at("aux_block_1"));
  EXPECT_EQ(address("aux_ref_2"), at("aux_block_2"));
  // Per phase: re, im, magnitude.
  for (int p = 0; p < 3; ++p) {
    SCOPED_TRACE(p);
    // The references are laid out in threes per phase, so phase index 2 uses slots 6, 7 and 8.
    EXPECT_EQ(address("current_refs", 3 * p), at("i_re", p));
    EXPECT_EQ(address("current_refs", 3 * p + 1), at("i_im", p));
    EXPECT_EQ(address("current_refs", 3 * p + 2), at("i_mag", p));
    EXPECT_EQ(address("voltage_refs", 3 * p), at("v_re", p));
    EXPECT_EQ(address("voltage_refs", 3 * p + 2), at("v_mag", p));
  }
}

// Every single-valued f32 or u8 field whose value after creation is a number.
TEST_F(RecordThroughJson, NumbersAfterCreation) {
  int checked = 0;
  for (const json &f : table().at("fields")) {
    const std::string text = f.at("after_creation");
    char *end = nullptr;
    const double value = std::strtod(text.c_str(), &end);
    // Skips text that is not a number from start to end: strtod either consumed nothing or stopped
    // before the terminator. Arrays are skipped too.
    if (end == text.c_str() || *end != '\0' || f.at("count") != 1) continue;
    const std::string name = f.at("name");
    SCOPED_TRACE(name + " = " + text);
    if (f.at("type") == "f32") {
      // Narrowed to float first, since a decimal such as 0.1 differs between double and float.
      // Comparing bits also tells 0 from -0.
      EXPECT_EQ(varnel_test::bits_of(f32(name)), varnel_test::bits_of(static_cast<float>(value)));
      ++checked;
    } else if (f.at("type") == "u8") {
      EXPECT_EQ(*at(name), static_cast<unsigned char>(value));
      ++checked;
    }
  }
  // Keeps the test from passing without a single comparison, should no row match the filter.
  EXPECT_GT(checked, 0);
}

TEST_F(RecordThroughJson, StagingSlotsHoldTheStepInputs) {
  const varnel_test::Phasors p = varnel_test::balanced(1.0, 0.5);
  relay.step(p);
  for (int k = 0; k < 3; ++k) {
    SCOPED_TRACE(k);
    // Exact equality: the step must leave its inputs unrounded in these slots, still readable
    // after it returns.
    EXPECT_EQ(f32("v_re", k), p.v_re[k]);
    EXPECT_EQ(f32("v_im", k), p.v_im[k]);
    EXPECT_EQ(f32("i_re", k), p.i_re[k]);
    EXPECT_EQ(f32("i_im", k), p.i_im[k]);
  }
}

}  // namespace
