# make run   - starts Tavvel (the headless peer when no display is available)
# make test  - installs what is missing, builds and runs every test
# make test-sanitize - the whole suite built with AddressSanitizer and UndefinedBehaviorSanitizer
#                      (SANITIZE_LABELS=unit|integration builds and runs only those kinds of tests)
# make fuzz  - builds the libFuzzer targets with clang and runs each for FUZZ_SECONDS
# make bench - runs every benchmark under bench/ and writes bench/REPORT.md
# make install PREFIX=/usr/local - builds the programs and installs them with their desktop entry,
#                      icons, metainfo, manual pages, completion and user unit (DESTDIR stages them)
# make package - builds the Debian package $(BUILD)/tavvel_<version>_<arch>.deb
BUILD ?= build
# Release: no debug info keeps the build short on small CI machines.
BUILD_TYPE ?= Release
CMAKE_FLAGS ?=
JOBS ?= $(shell nproc)

.PHONY: all setup configure build run test test-sanitize bench fuzz install package clean

all: build

setup:
	./scripts/setup

$(BUILD)/build.ninja:
	cmake -S . -B $(BUILD) -G Ninja -DCMAKE_BUILD_TYPE=$(BUILD_TYPE) $(CMAKE_FLAGS)

configure: setup $(BUILD)/build.ninja

build: configure
	cmake --build $(BUILD) -j $(JOBS)

run: build
	./scripts/run $(BUILD)

# Most tests wait on sockets and timers, so twice as many run at once as there are cores; a stress
# test takes two of those places (tests/CMakeLists.txt), so fewer others run beside it.
TEST_JOBS ?= $(shell echo $$(( $(JOBS) * 2 )))

test: build
	cd $(BUILD) && ctest --output-on-failure -j $(TEST_JOBS) --timeout 300

SANITIZE_BUILD ?= build-sanitize
# Leak reports are left to the fuzzers: Qt's plugins and fonts keep allocations until exit.
SANITIZE_ENV = ASAN_OPTIONS=detect_leaks=0:abort_on_error=1:strict_string_checks=1 \
	UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1

# Only the test executables of the chosen kinds are built (tests_unit, tests_integration, ... and
# what they link or start); with no kinds chosen, everything is.
SANITIZE_TARGETS ?= $(if $(SANITIZE_LABELS),$(addprefix tests_,$(subst |, ,$(SANITIZE_LABELS))))

# -O1 keeps the instrumented build quick to compile and its stack traces readable.
test-sanitize: setup
	cmake -S . -B $(SANITIZE_BUILD) -G Ninja -DCMAKE_BUILD_TYPE=Release -DCMAKE_CXX_FLAGS_RELEASE=-O1 \
		-DTAVVEL_SANITIZE=ON $(CMAKE_FLAGS)
	cmake --build $(SANITIZE_BUILD) -j $(JOBS) $(if $(SANITIZE_TARGETS),--target $(SANITIZE_TARGETS))
	cd $(SANITIZE_BUILD) && $(SANITIZE_ENV) ctest --output-on-failure -j $(TEST_JOBS) --timeout 600 \
		$(if $(SANITIZE_LABELS),-L '^($(SANITIZE_LABELS))$$')

FUZZ_BUILD ?= build-fuzz
FUZZ_SECONDS ?= 60
FUZZ_CXX ?= clang++-14

fuzz: setup
	@command -v $(FUZZ_CXX) >/dev/null && [ -e /usr/lib/llvm-14/lib/clang/14.0.6/lib/linux/libclang_rt.fuzzer-x86_64.a ] || \
		{ SUDO=""; [ "$$(id -u)" -eq 0 ] || SUDO=sudo; $$SUDO apt-get update -qq && \
		  $$SUDO apt-get install -y -qq --no-install-recommends clang-14 libclang-rt-14-dev; }
	cmake -S . -B $(FUZZ_BUILD) -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DCMAKE_CXX_COMPILER=$(FUZZ_CXX) \
		-DTAVVEL_FUZZ=ON -DTAVVEL_BUILD_TESTS=OFF
	cmake --build $(FUZZ_BUILD) --target fuzzers -j $(JOBS)
	./fuzz/run $(FUZZ_BUILD) $(FUZZ_SECONDS)

# The message benchmark compares against nginx serving a static answer.
bench: build
	@[ -x /usr/sbin/nginx ] || { SUDO=""; [ "$$(id -u)" -eq 0 ] || SUDO=sudo; $$SUDO apt-get update -qq && \
		DEBIAN_FRONTEND=noninteractive $$SUDO apt-get install -y -qq --no-install-recommends nginx; }
	./bench/run_all $(BUILD)

# What the installed files are made from; the tests need not be built to install.
INSTALL_TARGETS = tavvel tavvel-cli tavvel_install_files tavvel_debian_changelog
PREFIX ?= /usr/local

install: configure
	cmake --build $(BUILD) -j $(JOBS) --target $(INSTALL_TARGETS)
	DESTDIR="$(DESTDIR)" cmake --install $(BUILD) --prefix "$(PREFIX)"

package: configure
	cmake --build $(BUILD) -j $(JOBS) --target $(INSTALL_TARGETS)
	cd $(BUILD) && cpack -G DEB

clean:
	rm -rf $(BUILD)
