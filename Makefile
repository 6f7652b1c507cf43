# make run     - installs what building and running need, builds, starts the tray application
# make test    - also installs what the tests need (servers left stopped), runs the suite headless
# make bench   - like test for the packages, then runs the benchmarks, printing their figures
# make install - builds and installs into $(DESTDIR)$(PREFIX) (default /usr/local)
# ASAN=1 builds into build-asan with AddressSanitizer and UBSan; with it, make test runs the whole
#   suite there, and the first report of either ends the program that made it, failing the test.
#   TSAN=1 builds into build-tsan with ThreadSanitizer.
# CMAKE_FLAGS="-D..." adds CMake options. A build folder last configured with other options than
#   these (the sanitizer's among them) is configured afresh.

BUILD_DIR ?= build
PREFIX ?= /usr/local
DESTDIR ?=
CMAKE_FLAGS ?=
# Set apart from CMAKE_FLAGS, which a value given on the command line would replace.
sanitizer_flags := -DASAN=OFF -DTSAN=OFF
ifeq ($(ASAN),1)
  BUILD_DIR := build-asan
  sanitizer_flags := -DASAN=ON -DTSAN=OFF
endif
ifeq ($(TSAN),1)
  BUILD_DIR := build-tsan
  sanitizer_flags := -DASAN=OFF -DTSAN=ON
endif

.PHONY: all deps test-deps configure build run test bench install clean

all: build

deps:
	@scripts/install-deps

test-deps:
	@scripts/install-deps --test

configure: deps
	@scripts/configure $(BUILD_DIR) $(CMAKE_FLAGS) $(sanitizer_flags)

build: configure
	cmake --build $(BUILD_DIR)

run: build
	scripts/run $(BUILD_DIR)

test: test-deps build
	scripts/test $(BUILD_DIR)

bench: test-deps build
	scripts/bench $(BUILD_DIR)

install: build
	DESTDIR="$(DESTDIR)" cmake --install $(BUILD_DIR) --prefix "$(PREFIX)"

clean:
	rm -rf build build-asan build-tsan
