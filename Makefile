# Thin wrapper around the CMake presets: installs dependencies, configures,
# builds and runs. Every target pulls in what it needs.
PRESET ?= default
BUILD := build/$(PRESET)
JOBS ?= $(shell nproc 2>/dev/null || echo 2)
# Warnings are errors in CI.
CMAKE_ARGS ?= $(if $(CI),-DVARNEL_WERROR=ON)
# Seconds per fuzzer: `make test` replays the corpus and fuzzes briefly.
FUZZ_SECONDS ?= 600
FUZZ_SMOKE_SECONDS ?= 5
VALGRIND := valgrind -q --error-exitcode=3 --leak-check=full --errors-for-leak-kinds=definite,indirect

# Needed by make test (and make fuzz) beyond the default build: the Windows
# cross toolchain and wine, clang for the fuzzers and the clang build,
# valgrind, and a browser for the report tests.
TEST_PACKAGES := g++-mingw-w64-x86-64 wine wine64 googletest clang libclang-rt-14-dev valgrind chromium
# The Python package's tests (Debian's python3): pytest, numpy, pandas, a
# Dask cluster, matplotlib, and a venv that pip installs the package into.
TEST_PACKAGES += python3-pytest python3-numpy python3-pandas python3-distributed \
  python3-matplotlib python3-setuptools python3-wheel python3-venv python3-pip
# A single-node Slurm cluster for the sharded-sweep tests.
TEST_PACKAGES += slurm-wlm munge

# make package: the release zip needs zip beyond the test packages.
PACKAGE_PACKAGES := zip

.PHONY: deps deps-test configure build check test test-default test-other-builds demo bench fuzz format format-check clean package

deps:
	@sh cmake/deps.sh

deps-test:
	@sh cmake/deps.sh $(TEST_PACKAGES)

configure: deps
	cmake --preset $(PRESET) $(CMAKE_ARGS) >/dev/null

build: configure
	cmake --build --preset $(PRESET) -j $(JOBS)

# The inner loop: build, then the default preset's tests (about a minute).
check: build
	ctest --preset $(PRESET) -j $(JOBS)

# Two chains side by side: what needs the default build (its tests, the
# clang trace compared with it, valgrind) and the builds that need nothing of
# it (the sanitizers', then the Windows host). Each fills the other's idle
# time (tests that wait on Slurm, a browser or wine, the fuzzers and valgrind
# on one core); each command's output is printed whole when it ends. The
# Windows tests compare with the default build's host, so they come last.
test: deps-test format-check
	$(MAKE) --no-print-directory -j2 --output-sync=line test-default test-other-builds
	ctest --preset windows -j $(JOBS)

test-default: build
	ctest --preset $(PRESET) -j $(JOBS)
	$(MAKE) --no-print-directory PRESET=clang-native build
	sh tests/trace/check_build.sh build/default build/clang-native/Rizoro_dura.so
	$(VALGRIND) $(BUILD)/varnel demo >/dev/null

test-other-builds: deps
	$(MAKE) --no-print-directory PRESET=asan build
	ctest --preset asan -j $(JOBS)
	$(MAKE) --no-print-directory PRESET=fuzz build
	sh fuzz/run.sh build/fuzz $(FUZZ_SMOKE_SECONDS)
	$(MAKE) --no-print-directory PRESET=windows build

demo: build
	$(BUILD)/varnel demo --report $(BUILD)/demo_report.html

# ns per step (Google Benchmark), instructions per step (callgrind), then the
# host's throughput.
bench: build
	cmake --build --preset $(PRESET) -j $(JOBS) --target varnel_bench path_bench step_driver host_bench sweep_bench
	$(BUILD)/varnel_bench
	$(BUILD)/path_bench
	sh bench/instructions.sh $(BUILD)
	sh bench/host.sh $(BUILD)
	sh bench/sweep_instructions.sh $(BUILD)
	PYTHONPATH=$(BUILD)/python /usr/bin/python3 bench/python_run.py
	sh bench/sweep_scale.sh $(BUILD)
	sh bench/slurm.sh $(BUILD)

# Long runs: the library built with gcc and clang at every optimisation level
# against the default build, and a hundred million inputs of tan and atan2f
# against MPFR.
fuzz: deps-test build
	$(MAKE) --no-print-directory PRESET=fuzz build
	sh fuzz/run.sh build/fuzz $(FUZZ_SECONDS)
	JOBS=$(JOBS) sh tests/trace/build_matrix.sh $(BUILD)
	cmake --build --preset $(PRESET) -j $(JOBS) --target crmath_long
	$(BUILD)/crmath_long 100000000 1 $(JOBS)

# The Windows zip and the Linux tarball in build/: varnel, the library, its
# headers, fields.json, the examples and the READMEs.
package: build
	@sh cmake/deps.sh $(TEST_PACKAGES) $(PACKAGE_PACKAGES)
	$(MAKE) --no-print-directory PRESET=windows build
	sh tools/package.sh . build/default build/windows build

format:
	clang-format -i $$(git ls-files '*.cpp' '*.h' '*.c')

# Every C and C++ file as .clang-format lays it out.
format-check: deps
	clang-format --dry-run --Werror $$(git ls-files '*.cpp' '*.h' '*.c')

clean:
	rm -rf build
