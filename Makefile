# Front door: `make demo` runs the tool against the bundled card simulator,
# `make test` builds everything and runs every test. Both install what is missing.
BUILD      ?= build
ASAN_BUILD ?= build-asan
FUZZ_BUILD ?= build-fuzz
PKG_BUILD  ?= build-pkg
WIN_BUILD  ?= build-win
JOBS       ?= $(shell nproc)
FUZZ_SECONDS ?= 300

.PHONY: all deps build test test-sanitize demo run fuzz fuzz-smoke bench clean test-windows package

all: build

deps:
	@bash scripts/install-deps.sh

$(BUILD)/CMakeCache.txt: | deps
	cmake -S . -B $(BUILD) -DCMAKE_BUILD_TYPE=RelWithDebInfo

build: deps $(BUILD)/CMakeCache.txt
	cmake --build $(BUILD) -j $(JOBS)

test: build
	cd $(BUILD) && QT_QPA_PLATFORM=offscreen ctest --output-on-failure -j $(JOBS)

test-sanitize: deps
	cmake -S . -B $(ASAN_BUILD) -DCMAKE_BUILD_TYPE=Debug -DRELAYCARD_SANITIZE=ON -DRELAYCARD_BENCH=OFF
	cmake --build $(ASAN_BUILD) -j $(JOBS)
	cd $(ASAN_BUILD) && QT_QPA_PLATFORM=offscreen ASAN_OPTIONS=detect_leaks=0 UBSAN_OPTIONS=print_stacktrace=1 \
	  ctest --output-on-failure -j $(JOBS)

demo: build
	@bash scripts/demo.sh $(BUILD)

run: demo

bench: build
	@for b in $(BUILD)/bench/bench_*; do [ -x "$$b" ] && "$$b"; done

fuzz: deps
	CXX=clang++ cmake -S . -B $(FUZZ_BUILD) -DCMAKE_BUILD_TYPE=RelWithDebInfo -DRELAYCARD_FUZZ=ON \
	  -DRELAYCARD_GUI=OFF -DRELAYCARD_BENCH=OFF
	cmake --build $(FUZZ_BUILD) -j $(JOBS)
	@bash scripts/fuzz.sh $(FUZZ_BUILD) $(FUZZ_SECONDS)

fuzz-smoke: build
	cd $(BUILD) && ctest --output-on-failure -L fuzz

# The Debian package, relaycard_<version>_amd64.deb here: installed under /usr,
# built with Debian's hardening flags, stripped, dependencies from the binaries.
# The same commit gives the same bytes: every time stamp (the archive members,
# Qt's compiled resources) is the last commit's, and no build path is kept.
PACKAGE_DEPS = dpkg-dev file
SOURCE_DATE_EPOCH ?= $(shell git log -1 --format=%ct 2>/dev/null || echo 0)
package: export SOURCE_DATE_EPOCH := $(SOURCE_DATE_EPOCH)
package: export QT_RCC_SOURCE_DATE_OVERRIDE := $(SOURCE_DATE_EPOCH)
package: deps
	@bash scripts/install-deps.sh $(PACKAGE_DEPS)
	cmake -S . -B $(PKG_BUILD) -DCMAKE_BUILD_TYPE=None -DCMAKE_INSTALL_PREFIX=/usr \
	  -DRELAYCARD_TESTS=OFF -DRELAYCARD_BENCH=OFF \
	  -DCMAKE_CXX_FLAGS="$$(DEB_BUILD_MAINT_OPTIONS="hardening=+all reproducible=+all" dpkg-buildflags --get CXXFLAGS) $$(dpkg-buildflags --get CPPFLAGS)" \
	  -DCMAKE_EXE_LINKER_FLAGS="$$(DEB_BUILD_MAINT_OPTIONS="hardening=+all reproducible=+all" dpkg-buildflags --get LDFLAGS)"
	cmake --build $(PKG_BUILD) -j $(JOBS)
	rm -f $(PKG_BUILD)/relaycard_*.deb
	cd $(PKG_BUILD) && cpack -G DEB
	cp $(PKG_BUILD)/relaycard_*.deb .
	@ls -l relaycard_*.deb

# Windows: the core, the CLI and their tests cross-built with mingw-w64 and run
# under Wine against the Linux card simulator (scripts/test-windows.sh).
WINDOWS_TEST_PACKAGES = cmake make g++-mingw-w64-x86-64-posix googletest wine wine64 \
  libcli11-dev nlohmann-json3-dev

test-windows: $(BUILD)/CMakeCache.txt
	@bash scripts/install-deps.sh $(WINDOWS_TEST_PACKAGES)
	cmake -S . -B $(WIN_BUILD) -DCMAKE_TOOLCHAIN_FILE=$(CURDIR)/cmake/mingw-w64-x86_64.cmake \
	  -DCMAKE_BUILD_TYPE=RelWithDebInfo -DRELAYCARD_GUI=OFF -DRELAYCARD_BENCH=OFF \
	  -DCMAKE_CROSSCOMPILING_EMULATOR=$$(command -v wine)
	cmake --build $(WIN_BUILD) -j $(JOBS)
	cmake --build $(BUILD) --target relaycard-sim relaycard-cli -j $(JOBS)
	bash scripts/test-windows.sh $(WIN_BUILD) $(BUILD)/tools/relaycard-sim $(BUILD)/cli/relaycard-cli

clean:
	rm -rf $(BUILD) $(ASAN_BUILD) $(FUZZ_BUILD) $(WIN_BUILD) $(PKG_BUILD) $(COV_BUILD)

# Coverage of the tests (the soak aside) as line and branch figures per
# folder, with gcovr (scripts/coverage.sh); a build of its own in $(COV_BUILD).
COV_BUILD ?= build-cov
.PHONY: coverage
coverage: deps
	@bash scripts/install-deps.sh gcovr
	cmake -S . -B $(COV_BUILD) -DCMAKE_BUILD_TYPE=Debug -DRELAYCARD_BENCH=OFF \
	  -DCMAKE_CXX_FLAGS="--coverage -fprofile-update=atomic" -DCMAKE_EXE_LINKER_FLAGS=--coverage
	cmake --build $(COV_BUILD) -j $(JOBS)
	find $(COV_BUILD) -name '*.gcda' -delete
	cd $(COV_BUILD) && QT_QPA_PLATFORM=offscreen ctest -LE soak -j $(JOBS) --output-on-failure || echo "coverage: some tests failed; the figures count what ran"
	@bash scripts/coverage.sh $(COV_BUILD)

# Windows: the window and the CLI cross-built against a static Qt (built once
# per machine, ~40 min, kept in ~/.cache/relaycard), the installer and a zip,
# in $(WINDOWS_BUILD)/dist. Not part of CI. `make windows-screenshot` runs the
# window under Wine on the card simulator and redraws docs/screenshot-windows.png;
# `make windows-installer-check` installs and uninstalls silently under Wine.
WINDOWS_BUILD ?= build-windows
WINDOWS_PACKAGES = cmake ninja-build g++-mingw-w64-x86-64-posix qt6-base-dev-tools dpkg-dev zstd \
  libcli11-dev nlohmann-json3-dev fonts-liberation icoutils nsis zip
WINDOWS_SHOT_PACKAGES = wine wine64 fonts-wine xvfb xauth xdotool imagemagick

.PHONY: windows windows-screenshot windows-installer-check

windows:
	@bash scripts/install-deps.sh $(WINDOWS_PACKAGES)
	@bash scripts/build-windows.sh $(WINDOWS_BUILD)

windows-screenshot: windows $(BUILD)/CMakeCache.txt
	@bash scripts/install-deps.sh $(WINDOWS_SHOT_PACKAGES)
	cmake --build $(BUILD) --target relaycard-sim -j $(JOBS)
	@bash scripts/windows-screenshot.sh $(WINDOWS_BUILD) $(BUILD)

windows-installer-check: windows
	@bash scripts/install-deps.sh wine wine64
	@bash scripts/check-windows-installer.sh $(WINDOWS_BUILD)
