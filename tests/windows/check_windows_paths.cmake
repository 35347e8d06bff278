# varnel.exe given Windows paths (drive letter, backslashes, spaces,
# names beyond ASCII) to inputs whose lines end in CRLF: its results are the
# Linux host's for the same inputs with LF under plain names.
#   cmake -DWINE_RUN=... -DEXE=... -DLINUX_VARNEL=... -DEXAMPLES=... -DRECORDS=... -DWORK=...
#         -P check_windows_paths.cmake
file(REMOVE_RECURSE ${WORK})
set(folder "${WORK}/dir with spaces/Réseau")
file(MAKE_DIRECTORY ${folder}/out ${WORK}/linux)
foreach(name sweep.toml earth_fault.toml earth_fault.csv)
  file(READ ${EXAMPLES}/${name} text)
  file(WRITE ${WORK}/linux/${name} "${text}")
  string(REPLACE "\n" "\r\n" text "${text}")
  string(REPLACE "earth_fault.csv" "défaut à la terre.csv" text "${text}")
  string(REPLACE "earth_fault" "défaut à la terre" windows_name ${name})
  file(WRITE "${folder}/${windows_name}" "${text}")
endforeach()
foreach(ext cfg dat)
  file(COPY_FILE ${RECORDS}/wisp-3.${ext} ${WORK}/linux/record.${ext})
  file(COPY_FILE ${RECORDS}/wisp-3.${ext} "${folder}/enregistré ß.${ext}")
endforeach()

function(windows_path out path)
  string(REPLACE "/" "\\" path "${path}")
  set(${out} "Z:${path}" PARENT_SCOPE)
endfunction()
windows_path(win_folder "${folder}")

function(check_same what linux_args windows_args linux_out windows_out)
  execute_process(COMMAND ${LINUX_VARNEL} ${linux_args} WORKING_DIRECTORY ${WORK}/linux
                  RESULT_VARIABLE linux_status OUTPUT_QUIET)
  execute_process(COMMAND ${WINE_RUN} ${EXE} ${windows_args} WORKING_DIRECTORY ${WORK}
                  RESULT_VARIABLE windows_status OUTPUT_VARIABLE output ERROR_VARIABLE output)
  if(NOT linux_status EQUAL 0 OR NOT windows_status EQUAL 0)
    message(FATAL_ERROR "${what}: exit codes ${linux_status} (Linux), ${windows_status} (Windows)\n${output}")
  endif()
  execute_process(COMMAND ${CMAKE_COMMAND} -E compare_files ${linux_out} ${windows_out}
                  RESULT_VARIABLE different)
  if(different)
    message(FATAL_ERROR "${what}: ${windows_out} differs from the Linux host's ${linux_out}")
  endif()
  message(STATUS "${what}: identical")
endfunction()

check_same("sweep, --jobs 2"
  "sweep;sweep.toml;--jobs;2;--out;sweep.csv"
  "sweep;${win_folder}\\sweep.toml;--jobs;2;--out;${win_folder}\\out\\sweep results.csv"
  ${WORK}/linux/sweep.csv "${folder}/out/sweep results.csv")
# The scenario names its CSV relative to itself.
check_same("run"
  "run;earth_fault.toml;--out;run.csv;--comtrade-out;run.cfg"
  "run;${win_folder}\\défaut à la terre.toml;--out;${win_folder}\\out\\résultats ü.csv;--comtrade-out;${win_folder}\\out\\run.cfg"
  ${WORK}/linux/run.csv "${folder}/out/résultats ü.csv")
check_same("comtrade"
  "comtrade;record.cfg;--write;copy.cfg"
  "comtrade;${win_folder}\\enregistré ß.cfg;--write;${win_folder}\\out\\copie ö.cfg"
  ${WORK}/linux/copy.dat "${folder}/out/copie ö.dat")
