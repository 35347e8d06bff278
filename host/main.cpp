// varnel: runs relay models of the loaded library on scenarios and reports
// what they did. Each command lives beside its feature; this file only
// registers them.
#include "host/check/check_command.h"
#include "host/command.h"
#include "host/comtrade/comtrade_command.h"
#include "host/fault/fault_command.h"
#include "host/explain/explain_command.h"
#include "host/fault/fault_input.h"
#include "host/line/line_settings.h"
#include "host/replay/replay_command.h"
#include "host/replay/replay_input.h"
#include "host/run_command.h"
#include "host/study/study_command.h"
#include "host/warnings/setting_warnings.h"

#if defined(_WIN32)
#define WIN32_LEAN_AND_MEAN
#include <fcntl.h>
#include <io.h>
#include <windows.h>

#include <cstdio>
#endif

int main(int argc, char **argv) {
  varnel_host::command_line cl("varnel: runs the relay model of the loaded library on scenarios");
  varnel_host::add_fault_input_kind();
  varnel_host::add_comtrade_input_kind();
  varnel_host::add_line_relay_key();
  varnel_host::add_derive_stale_key();

  varnel_host::add_run_commands(cl);
  varnel_host::add_comtrade_commands(cl, varnel_host::add_phasor_options);
  varnel_host::add_study_commands(cl);
  varnel_host::add_fault_command(cl);
  varnel_host::add_explain_command(cl);
  varnel_host::add_check_command(cl);
#if defined(_WIN32)
  // The text is UTF-8, the program's code page (its manifest); the console
  // shows it so while varnel runs.
  const UINT console_page = GetConsoleOutputCP();
  SetConsoleOutputCP(CP_UTF8);
  // Lines end in LF on standard output and error too, as in the files
  // written: a table sent to stdout is the same bytes as with --out, and a
  // console shows LF alike.
  _setmode(_fileno(stdout), _O_BINARY);
  _setmode(_fileno(stderr), _O_BINARY);
  const int code = varnel_host::run_command_line(cl, argc, argv);
  if (console_page) SetConsoleOutputCP(console_page);
  return code;
#else
  return varnel_host::run_command_line(cl, argc, argv);
#endif
}
