/*
 * Registers the `comtrade` subcommand and carries it out: a record is read, its summary goes to
 * standard output, and a copy is written when an output path was given. The parser fills one
 * shared options struct after registration has returned, and the subcommand's callback reads it
 * later, so both closures hold it by shared pointer. A caller can add options through an
 * extension; the function it returns gets the .cfg path once the summary and the copy have
 * succeeded.
 */
#include "host/comtrade/comtrade_command.h"

#include <cctype>
#include <iostream>
#include <map>
#include <memory>

#include "host/comtrade/comtrade.h"
#include "host/utf8_path.h"

namespace varnel_host {
namespace {

struct comtrade_options {
  std::string cfg;
  value_units units = value_units::recorded;
  std::string write;
  std::string type;
  std::string encoding = "auto";
  time_base times = time_base::rates;
};

void run_comtrade(const comtrade_options &options) {
  read_options read;
  read.units = options.units;
  read.encoding = options.encoding;
  read.times = options.times;
  comtrade_record record = read_comtrade(utf8_path(options.cfg), read);
  std::cout << comtrade_summary(record);
  if (options.write.empty()) return;

  // The keys are the upper-case names that the --type option lets through after its transform, so
  // the lookup below finds each accepted name.
  const std::map<std::string, data_type> types = {{"ASCII", data_type::ascii},
                                                  {"BINARY", data_type::binary},
                                                  {"BINARY32", data_type::binary32},
                                                  {"FLOAT32", data_type::float32}};
  // Without --type the copy keeps the type that was read, and the scaling below stays untouched.
  const data_type type = options.type.empty() ? record.type : types.at(options.type);
  // The 32-bit types exist from 2013 on; the scaling is kept when the type
  // is, so a record copies to the bit.
  if (type == data_type::binary32 || type == data_type::float32) record.revision = 2013;
  if (type != record.type) fit_scaling(record, type);
  write_comtrade(record, utf8_path(options.write), type);
  // Only 2013 is reported as itself: a record read as revision 1991 shows 1999 here.
  std::cout << "written    " << options.write << " (" << data_type_name(type) << ", revision "
            << (record.revision == 2013 ? 2013 : 1999) << ")\n";
}

}  // namespace

void add_comtrade_commands(command_line &cl, const comtrade_extension &extend) {
  auto options = std::make_shared<comtrade_options>();
  // Filled at the end of registration, because the extension needs the subcommand that add_command
  // returns, while the callback has to be handed to add_command first. Until then it holds an
  // empty function, which the callback tests for.
  auto after = std::make_shared<std::function<void(const std::string &)>>();
  CLI::App *sub = add_command(cl, "comtrade", "Summary of a COMTRADE record; optional copy",
                              [options, after](command_line &) {
                                // An exception from reading or writing leaves the callback here,
                                // so the extension's step runs only after success.
                                run_comtrade(*options);
                                if (*after) (*after)(options->cfg);
                                return exit_ok;
                              });
  sub->add_option("cfg", options->cfg, "The record's .cfg file, or its single .cff file")
      ->required()
      ->check(CLI::ExistingFile);
  const std::map<std::string, value_units> units = {{"recorded", value_units::recorded},
                                                    {"primary", value_units::primary},
                                                    {"secondary", value_units::secondary}};
  sub->add_option("--units", options->units,
                  "Analogue values as recorded (default), or in primary or secondary units")
      ->transform(CLI::CheckedTransformer(units, CLI::ignore_case)
                      .description("{recorded,primary,secondary}"));
  sub->add_option("--encoding", options->encoding,
                  "Encoding of the record's text: auto (default: UTF-8, else whichever of "
                  "CP1251, GBK and CP1252 reads as text) or an iconv name");
  const std::map<std::string, time_base> bases = {{"rates", time_base::rates},
                                                  {"timestamps", time_base::timestamps}};
  sub->add_option("--time-base", options->times,
                  "Sample times from the rate table (default) or the data timestamps")
      ->transform(
          CLI::CheckedTransformer(bases, CLI::ignore_case).description("{rates,timestamps}"));
  sub->add_option("--write", options->write, "Write the record again as this .cfg (and .dat)");
  // The transform runs before the check, so "binary32" is turned into "BINARY32" and then
  // accepted; run_comtrade looks up the same upper-case text.
  sub->add_option("--type", options->type, "Data type of the copy (default: as read)")
      ->transform([](std::string text) {
        for (char &c : text) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
        return text;
      })
      ->check(CLI::IsMember({"ASCII", "BINARY", "BINARY32", "FLOAT32"}));
  if (extend) *after = extend(*sub);
}

}  // namespace varnel_host
