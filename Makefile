# Veltra: the two commands of a fresh machine are `make demo` and `make test`.
#
#   make deps       install the Debian packages the build needs (sudo when not root)
#   make build      Release build with Ninja in build/ (veltra in build/bin, plug-ins in build/plugins)
#   make demo       what veltra needs + build, then render the demo scene to out/demo.png (the
#                   tests and benchmarks are built only when their libraries are installed)
#   make test       deps + build, then every test (ctest)
#   make test-asan  the tests built with address and undefined-behaviour sanitizers (build-asan/)
#   make test-tsan  the tests built with the thread sanitizer (build-tsan/)
#   make bench      deps + build, then the micro-benchmarks
#   make fuzz       the libFuzzer targets (clang, build-fuzz/), each run FUZZ_SECONDS (default 60)
#   make fuzz-smoke the fuzz targets' corpora replayed, then each target run briefly (CI)
#   make format     clang-format every C++ file in place; make format-check fails on any change (CI)
BUILD   ?= build
JOBS    ?= $(shell nproc 2>/dev/null || echo 2)
CMAKE_FLAGS ?=

# Debian 12 packages the build and the tests need (a fresh machine has only some of them).
DEPS = cmake ninja-build g++ binutils pkg-config python3 \
       libgtest-dev libgmock-dev libbenchmark-dev \
       nlohmann-json3-dev libcli11-dev libtinyobjloader-dev libtinygltf-dev libstb-dev \
       libpng-dev libjpeg-dev libopenexr-dev libimath-dev python3-imath \
       libassimp-dev libdraco-dev libcpp-httplib-dev clang libfuzzer-14-dev libclang-rt-14-dev clang-format-14 \
       slurm-wlm munge chromium chromium-driver python3-selenium

# What only the tests, the benchmarks and the fuzz targets need: make demo does without them.
TEST_ONLY_DEPS = libgtest-dev libgmock-dev libbenchmark-dev python3-imath clang libfuzzer-14-dev libclang-rt-14-dev clang-format-14 \
                 slurm-wlm munge chromium chromium-driver python3-selenium
DEMO_DEPS = $(filter-out $(TEST_ONLY_DEPS),$(DEPS))

SUDO := $(shell [ "$$(id -u)" = 0 ] || echo sudo)

.PHONY: all deps deps-demo configure build demo test test-asan test-tsan bench fuzz fuzz-build fuzz-smoke format format-check clean

all: build

# Installs what is missing of the packages $(1) (nothing when everything is there).
define install_missing
	@missing=""; for p in $(1); do \
	  dpkg-query -W -f='$${Status}' $$p 2>/dev/null | grep -q "install ok installed" || missing="$$missing $$p"; \
	done; \
	if [ -n "$$missing" ]; then \
	  echo "Installing:$$missing"; \
	  $(SUDO) apt-get update -q && DEBIAN_FRONTEND=noninteractive $(SUDO) apt-get install -y -q $$missing; \
	fi
endef

deps:
	$(call install_missing,$(DEPS))

deps-demo:
	$(call install_missing,$(DEMO_DEPS))

configure:
	cmake -S . -B $(BUILD) -G Ninja -DCMAKE_BUILD_TYPE=Release $(CMAKE_FLAGS)

build: configure
	cmake --build $(BUILD) -j $(JOBS)

# Until a renderer plug-in is built, veltra answers "no renderer plug-in found" (exit 1); the
# demo accepts that and nothing else.
demo: deps-demo
	$(MAKE) CMAKE_FLAGS="$(CMAKE_FLAGS) -DVELTRA_BUILD_TESTS=AUTO -DVELTRA_BUILD_BENCH=AUTO" build
	@mkdir -p out
	@status=0; $(BUILD)/bin/veltra -o out/demo.png || status=$$?; \
	if [ $$status -ne 0 ]; then \
	  if [ $$status -eq 1 ] && ! $(BUILD)/bin/veltra plugins 2>/dev/null | grep -q "(renderer) .* public"; then \
	    echo "make demo: no renderer plug-in is built yet, so there is nothing to render"; \
	  else \
	    exit $$status; \
	  fi; \
	fi

test: deps build
	ctest --test-dir $(BUILD) --output-on-failure -j $(JOBS)

test-asan: deps
	$(MAKE) BUILD=build-asan CMAKE_FLAGS="-DVELTRA_SANITIZE=address -DVELTRA_BUILD_BENCH=OFF -DCMAKE_BUILD_TYPE=RelWithDebInfo" build
	ASAN_OPTIONS=detect_leaks=1:abort_on_error=0 UBSAN_OPTIONS=print_stacktrace=1 \
	  ctest --test-dir build-asan --output-on-failure -j $(JOBS)

test-tsan: deps
	$(MAKE) BUILD=build-tsan CMAKE_FLAGS="-DVELTRA_SANITIZE=thread -DVELTRA_BUILD_BENCH=OFF -DCMAKE_BUILD_TYPE=RelWithDebInfo" build
	TSAN_OPTIONS=halt_on_error=1:second_deadlock_stack=1 \
	  ctest --test-dir build-tsan --output-on-failure -j $(JOBS)

bench: deps build
	$(BUILD)/bin/veltra_bench

# Fuzzing (tests/fuzz/README.md): a separate clang build in build-fuzz/ with coverage hooks and
# the address and undefined-behaviour sanitizers; the g++ build is untouched. New inputs go to
# build-fuzz/corpus/<target>, crashes to build-fuzz/crashes/<target>. FUZZ_FORK=1 carries on
# past crashes.
FUZZ_BUILD   ?= build-fuzz
FUZZ_SECONDS ?= 60
FUZZ_SMOKE_SECONDS ?= 15
FUZZ_TARGETS ?= vscene obj gltf saved_scene image assimp
FUZZ_ENV = ASAN_OPTIONS=detect_leaks=1

fuzz-build: deps
	CC=clang CXX=clang++ cmake -S . -B $(FUZZ_BUILD) -G Ninja -DCMAKE_BUILD_TYPE=None -DCMAKE_CXX_FLAGS="-O1 -g" \
	  -DVELTRA_BUILD_FUZZ=ON -DVELTRA_BUILD_TESTS=OFF -DVELTRA_BUILD_BENCH=OFF
	cmake --build $(FUZZ_BUILD) -j $(JOBS) --target fuzz_targets

fuzz: fuzz-build
	$(FUZZ_ENV) tests/fuzz/run.sh fuzz $(FUZZ_BUILD) $(FUZZ_SECONDS) $(FUZZ_TARGETS)

# CI: the seeds and the fixed reproducers replayed, then each target FUZZ_SMOKE_SECONDS long.
fuzz-smoke: fuzz-build
	$(FUZZ_ENV) tests/fuzz/run.sh smoke $(FUZZ_BUILD) $(FUZZ_SMOKE_SECONDS) $(FUZZ_TARGETS)

# Every C++ source of the project, formatted by the one .clang-format at the top.
FORMAT_FILES = find host renderer material app shared tests bench \( -name '*.h' -o -name '*.cpp' \) -print0
CLANG_FORMAT ?= clang-format-14

format:
	$(FORMAT_FILES) | xargs -0 $(CLANG_FORMAT) -i

format-check: deps
	$(FORMAT_FILES) | xargs -0 $(CLANG_FORMAT) --dry-run --Werror

clean:
	rm -rf build build-asan build-tsan build-fuzz out
