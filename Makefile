# Front door: `make demo` runs the tool against the bundled card simulator,
# `make test` builds everything and runs every test. Both install what is missing.
# `make help` lists every target.

# One build folder per kind of build; `make clean` removes them all.
#   BUILD           native: the programs, tests, benchmarks
#   SANITIZE_BUILD  the tests under ASan/UBSan
#   FUZZ_BUILD      libFuzzer targets (clang)
#   PACKAGE_BUILD   the Debian package
#   WINE_BUILD      the Windows CLI and tests, run under Wine
#   WINDOWS_BUILD   the Windows window, CLI, installer and zip (static Qt)
#   COVERAGE_BUILD  the tests built for line and branch coverage
#   HARDWARE_BUILD  the static CLI and simulator for the QEMU hardware test
BUILD          ?= build
SANITIZE_BUILD ?= build-asan
FUZZ_BUILD     ?= build-fuzz
PACKAGE_BUILD  ?= build-pkg
WINE_BUILD     ?= build-wine
WINDOWS_BUILD  ?= build-windows
COVERAGE_BUILD ?= build-cov
HARDWARE_BUILD ?= build-hardware
BUILD_FOLDERS   = $(BUILD) $(SANITIZE_BUILD) $(FUZZ_BUILD) $(PACKAGE_BUILD) $(WINE_BUILD) $(WINDOWS_BUILD) \
                  $(HARDWARE_BUILD) $(COVERAGE_BUILD)

JOBS       ?= $(shell nproc)
FUZZ_SECONDS ?= 300

.PHONY: all help deps build test test-sanitize demo run fuzz fuzz-smoke bench clean test-windows package \
  test-hardware

all: build

help: ## this list
	@awk 'BEGIN { FS = ":.*## " } /^[a-z][a-z-]*:.*## / { printf "  make %-24s %s\n", $$1, $$2 }' $(MAKEFILE_LIST)

deps: ## install the missing Debian packages (as root; otherwise prints the apt-get line)
	@bash scripts/install-deps.sh

$(BUILD)/CMakeCache.txt: | deps
	cmake -S . -B $(BUILD) -DCMAKE_BUILD_TYPE=RelWithDebInfo

build: deps $(BUILD)/CMakeCache.txt ## build the programs, tests and benchmarks in build/
	cmake --build $(BUILD) -j $(JOBS)

test: build ## build, then run every test through CTest
	cd $(BUILD) && QT_QPA_PLATFORM=offscreen ctest --output-on-failure -j $(JOBS)

test-sanitize: deps ## the tests under AddressSanitizer and UndefinedBehaviorSanitizer
	cmake -S . -B $(SANITIZE_BUILD) -DCMAKE_BUILD_TYPE=Debug -DRELAYCARD_SANITIZE=ON -DRELAYCARD_BENCH=OFF
	cmake --build $(SANITIZE_BUILD) -j $(JOBS)
	cd $(SANITIZE_BUILD) && QT_QPA_PLATFORM=offscreen ASAN_OPTIONS=detect_leaks=0 UBSAN_OPTIONS=print_stacktrace=1 \
	  ctest --output-on-failure -j $(JOBS)

demo: build ## the window (or a CLI poll without a display) on the card simulator
	@bash scripts/demo.sh $(BUILD)

run: demo

# mbpoll is the peer bench_reply_timing compares with; the tests do not need it.
bench: build ## run the benchmarks in bench/ (installs mbpoll, their Modbus peer)
	@bash scripts/install-deps.sh mbpoll || echo "without mbpoll, bench_reply_timing skips that comparison"
	@for b in $(BUILD)/bench/bench_*; do [ -x "$$b" ] && "$$b"; done

# Only the fuzz targets are built: the tests' plain builds of the harnesses are fuzz-smoke's.
fuzz: deps ## libFuzzer with clang, FUZZ_SECONDS (default 300) per target
	CXX=clang++ cmake -S . -B $(FUZZ_BUILD) -DCMAKE_BUILD_TYPE=RelWithDebInfo -DRELAYCARD_FUZZ=ON \
	  -DRELAYCARD_GUI=OFF -DRELAYCARD_BENCH=OFF -DRELAYCARD_TESTS=OFF -DRELAYCARD_MAN=OFF
	cmake --build $(FUZZ_BUILD) -j $(JOBS) --target fuzz_targets
	@bash scripts/fuzz.sh $(FUZZ_BUILD) $(FUZZ_SECONDS)

fuzz-smoke: build ## the fuzz targets' seeds and a bounded random pass, without clang
	cd $(BUILD) && ctest --output-on-failure -L fuzz

# The Debian package, relaycard_<version>_amd64.deb here: installed under /usr,
# built with Debian's hardening flags, stripped, dependencies from the binaries.
# The same commit gives the same bytes: every time stamp (the archive members,
# Qt's compiled resources) is the last commit's, and no build path is kept.
PACKAGE_DEPS = dpkg-dev file
SOURCE_DATE_EPOCH ?= $(shell git log -1 --format=%ct 2>/dev/null || echo 0)
package: export SOURCE_DATE_EPOCH := $(SOURCE_DATE_EPOCH)
package: export QT_RCC_SOURCE_DATE_OVERRIDE := $(SOURCE_DATE_EPOCH)
package: deps ## the Debian package, relaycard_<version>_amd64.deb here (the same bytes from the same commit)
	@bash scripts/install-deps.sh $(PACKAGE_DEPS)
	cmake -S . -B $(PACKAGE_BUILD) -DCMAKE_BUILD_TYPE=None -DCMAKE_INSTALL_PREFIX=/usr \
	  -DRELAYCARD_TESTS=OFF -DRELAYCARD_BENCH=OFF \
	  -DCMAKE_CXX_FLAGS="$$(DEB_BUILD_MAINT_OPTIONS="hardening=+all reproducible=+all" dpkg-buildflags --get CXXFLAGS) $$(dpkg-buildflags --get CPPFLAGS)" \
	  -DCMAKE_EXE_LINKER_FLAGS="$$(DEB_BUILD_MAINT_OPTIONS="hardening=+all reproducible=+all" dpkg-buildflags --get LDFLAGS)"
	cmake --build $(PACKAGE_BUILD) -j $(JOBS)
	rm -f $(PACKAGE_BUILD)/relaycard_*.deb
	cd $(PACKAGE_BUILD) && cpack -G DEB
	cp $(PACKAGE_BUILD)/relaycard_*.deb .
	@ls -l relaycard_*.deb

# Windows: the core, the CLI and their tests cross-built with mingw-w64 and run
# under Wine against the Linux card simulator (scripts/test-windows.sh).
WINDOWS_TEST_PACKAGES = cmake make g++-mingw-w64-x86-64-posix googletest wine wine64 ser2net openssl \
  libcli11-dev nlohmann-json3-dev icoutils

test-windows: $(BUILD)/CMakeCache.txt ## the Windows CLI and tests, cross-built, run under Wine
	@bash scripts/install-deps.sh $(WINDOWS_TEST_PACKAGES)
	cmake -S . -B $(WINE_BUILD) -DCMAKE_TOOLCHAIN_FILE=$(CURDIR)/cmake/mingw-w64-x86_64.cmake \
	  -DCMAKE_BUILD_TYPE=RelWithDebInfo -DRELAYCARD_GUI=OFF -DRELAYCARD_BENCH=OFF \
	  -DCMAKE_CROSSCOMPILING_EMULATOR=$$(command -v wine)
	cmake --build $(WINE_BUILD) -j $(JOBS)
	bash scripts/check-windows-imports.sh $(WINE_BUILD)/cli/relaycard-cli.exe
	bash scripts/check-windows-resources.sh $(WINE_BUILD) $(WINE_BUILD)/cli/relaycard-cli.exe
	cmake --build $(BUILD) --target relaycard-sim relaycard-cli -j $(JOBS)
	bash scripts/test-windows.sh $(WINE_BUILD) $(BUILD)/tools/relaycard-sim $(BUILD)/cli/relaycard-cli

# Real serial drivers: a statically linked CLI in a QEMU guest (Debian's 6.1
# kernel, fetched once into ~/.cache/relaycard) on two 16550 UARTs and four FTDI
# USB adapters wired to card simulators; unplugs and replugs through QMP
# (scripts/test-hardware.sh).
HARDWARE_PACKAGES = cmake make g++ libcli11-dev nlohmann-json3-dev libssl-dev python3 qemu-system-x86 busybox-static

test-hardware: ## the CLI against the Linux 8250 and ftdi_sio drivers in a QEMU guest
	@bash scripts/install-deps.sh $(HARDWARE_PACKAGES)
	cmake -S . -B $(HARDWARE_BUILD) -DCMAKE_BUILD_TYPE=Release -DRELAYCARD_GUI=OFF -DRELAYCARD_TESTS=OFF \
	  -DRELAYCARD_BENCH=OFF -DRELAYCARD_MAN=OFF -DCMAKE_EXE_LINKER_FLAGS=-static -DOPENSSL_USE_STATIC_LIBS=TRUE
	cmake --build $(HARDWARE_BUILD) --target relaycard-cli relaycard-sim -j $(JOBS)
	bash scripts/test-hardware.sh $(HARDWARE_BUILD)/cli/relaycard-cli $(HARDWARE_BUILD)/tools/relaycard-sim

clean: ## remove every build folder
	rm -rf $(BUILD_FOLDERS)

# Coverage of the tests (the soak aside) as line and branch figures per
# folder, with gcovr (scripts/coverage.sh); a build of its own in $(COVERAGE_BUILD).
.PHONY: coverage
coverage: deps ## line and branch coverage of the tests per folder (gcovr)
	@bash scripts/install-deps.sh gcovr
	cmake -S . -B $(COVERAGE_BUILD) -DCMAKE_BUILD_TYPE=Debug -DRELAYCARD_BENCH=OFF \
	  -DCMAKE_CXX_FLAGS="--coverage -fprofile-update=atomic" -DCMAKE_EXE_LINKER_FLAGS=--coverage
	cmake --build $(COVERAGE_BUILD) -j $(JOBS)
	find $(COVERAGE_BUILD) -name '*.gcda' -delete
	cd $(COVERAGE_BUILD) && QT_QPA_PLATFORM=offscreen ctest -LE soak -j $(JOBS) --output-on-failure || echo "coverage: some tests failed; the figures count what ran"
	@bash scripts/coverage.sh $(COVERAGE_BUILD)

# Windows: the window and the CLI cross-built against a static Qt (built once
# per machine, ~25 min, kept in ~/.cache/relaycard), the installer and a zip,
# in $(WINDOWS_BUILD)/dist. CI runs `make test-windows-window`, which also redraws
# docs/screenshot-windows.png (`make windows-screenshot` is the same);
# `make windows-installer-check` installs, upgrades and uninstalls silently under Wine.
WINDOWS_PACKAGES = cmake ninja-build g++-mingw-w64-x86-64-posix qt6-base-dev qt6-base-dev-tools dpkg-dev zstd \
  libcli11-dev nlohmann-json3-dev fonts-liberation icoutils nsis zip osslsigncode
WINDOWS_SHOT_PACKAGES = wine wine64 fonts-wine xvfb xauth xdotool imagemagick x11-utils unzip

.PHONY: windows windows-screenshot windows-installer-check test-windows-window

windows: ## the Windows programs, installer and zip (builds a static Qt once, ~25 min)
	@bash scripts/install-deps.sh $(WINDOWS_PACKAGES)
	@bash scripts/build-windows.sh $(WINDOWS_BUILD)

windows-screenshot: test-windows-window ## redraw docs/screenshot-windows.png (the window test's picture)

# CI's Windows window step: the installer under Wine in a fresh prefix, the
# installed window driven by key presses against card simulators, the frames
# checked against the native CLI's, then uninstalled (scripts/test-windows-window.sh);
# the installer's modes, Add/Remove Programs entry and upgrade over the last
# release (scripts/check-windows-installer.sh); the build signed with a
# throwaway certificate and every signature verified (scripts/check-windows-signing.sh).
test-windows-window: windows $(BUILD)/CMakeCache.txt ## install, drive and uninstall the Windows window under Wine
	@bash scripts/install-deps.sh $(WINDOWS_SHOT_PACKAGES)
	cmake --build $(BUILD) --target relaycard-sim relaycard-cli -j $(JOBS)
	@bash scripts/test-windows-window.sh $(WINDOWS_BUILD) $(BUILD)
	@bash scripts/check-windows-installer.sh $(WINDOWS_BUILD)
	@bash scripts/check-windows-signing.sh $(WINDOWS_BUILD)

windows-installer-check: windows ## the installer's modes, Add/Remove Programs entry and upgrade, under Wine
	@bash scripts/install-deps.sh wine wine64
	@bash scripts/check-windows-installer.sh $(WINDOWS_BUILD)
