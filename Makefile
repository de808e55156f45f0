# Front end of the build: `make run` starts the station in its simulated root,
# `make test` builds and runs the test suite, `make check` adds the sanitizer runs.
# Each target first makes sure the Debian packages the build needs are installed.

JOBS    ?= $(shell nproc 2>/dev/null || echo 2)
BUILD   ?= build
ASAN    ?= build-asan
TSAN    ?= build-tsan
FUZZ    ?= build-fuzz

# libhamlib-utils brings Hamlib's own servers and clients, peers of the compatibility tests.
# libfftw3-dev is the yardstick of bench/fft.cpp only; the station never links it.
# python3-websockets is a standard WebSocket client of the remote port's tests.
PACKAGES = cmake make g++ pkg-config \
           libfreetype-dev libpng-dev libusb-1.0-0-dev libasound2-dev libopus-dev \
           libssl-dev libglib2.0-dev libmicrohttpd-dev libgtest-dev libgmock-dev libbenchmark-dev \
           fonts-dejavu-core fonts-dejavu-extra fonts-paratype \
           libhamlib-utils libfftw3-dev python3-websockets openssl

# The board's build: Debian's armhf cross toolchain, the armhf development packages of
# every library the station and its unit tests link, and qemu to run those tests here.
CROSS_ARCH     = armhf
CROSS_PACKAGES = crossbuild-essential-armhf qemu-user-static libstdc++6:armhf \
                 libfreetype-dev:armhf libpng-dev:armhf libusb-1.0-0-dev:armhf libasound2-dev:armhf \
                 libopus-dev:armhf libssl-dev:armhf libglib2.0-dev:armhf libgtest-dev:armhf libgmock-dev:armhf
# Building and checking the Debian package: dpkg-shlibdeps (dpkg-dev) for its
# dependencies, systemd-analyze (systemd) for the unit.
DEB_PACKAGES   = dpkg-dev systemd
# The browser of the virtual front panel's test: wanted, not needed (the test skips without it).
BROWSER_PACKAGES = chromium
# The libFuzzer targets need clang.
FUZZ_PACKAGES  = clang
CROSS   ?= build-armhf
ARCH    ?= $(shell dpkg --print-architecture 2>/dev/null)

# Configures the build folder $(1) with the CMake options $(2). A folder counts as
# configured once CMake has written its Makefile; a configure that fails takes its cache
# away again, so the next make configures the folder afresh instead of stopping in it.
configure = cmake -S . -B $(1) $(2) || { rm -f $(1)/CMakeCache.txt; exit 1; }

.PHONY: install-packages all deps build run test check asan tsan fuzz bench benchmarks clean cross-deps cross cross-test cross-station deb remote-tls

all: build

deps:
	@$(MAKE) --no-print-directory install-packages WANT="$(PACKAGES) $(DEB_PACKAGES)"
	@$(MAKE) --no-print-directory install-packages WANT="$(BROWSER_PACKAGES)" || \
	  echo "No browser could be installed: the web front panel's browser test will be skipped."

# Installs the Debian packages named in WANT that are missing (as root), or names them.
install-packages:
	@missing=""; \
	for p in $(WANT); do \
	  dpkg-query -W -f='$${Status}' $$p 2>/dev/null | grep -q "ok installed" || missing="$$missing $$p"; \
	done; \
	if [ -n "$$missing" ]; then \
	  if [ "$$(id -u)" = 0 ]; then \
	    echo "Installing missing packages:$$missing"; \
	    DEBIAN_FRONTEND=noninteractive apt-get install -y -q $$missing || \
	      { apt-get update -q && DEBIAN_FRONTEND=noninteractive apt-get install -y -q $$missing; } || exit 1; \
	  else \
	    echo "These Debian packages are missing:$$missing"; \
	    echo "Install them with: sudo apt-get install$$missing"; \
	    exit 1; \
	  fi; \
	fi

$(BUILD)/Makefile: | deps
	$(call configure,$(BUILD),-DCMAKE_BUILD_TYPE=RelWithDebInfo)

build: deps $(BUILD)/Makefile
	cmake --build $(BUILD) -j $(JOBS)

# The station and its simulators only: the test programs come with `make test`.
run: deps $(BUILD)/Makefile
	cmake --build $(BUILD) -j $(JOBS) --target station
	sim/run-station.sh $(BUILD)

test: build
	cd $(BUILD) && ctest -j $(JOBS) --output-on-failure

$(ASAN)/Makefile: | deps
	$(call configure,$(ASAN),-DCMAKE_BUILD_TYPE=Debug -DHFAMP_SANITIZE=ON)

asan: deps $(ASAN)/Makefile
	cmake --build $(ASAN) -j $(JOBS)
	cd $(ASAN) && ASAN_OPTIONS=detect_leaks=1:abort_on_error=1 UBSAN_OPTIONS=print_stacktrace=1 \
	  ctest -j $(JOBS) --output-on-failure

# The suite under ThreadSanitizer: every thread of the station and its tests, the
# simulators and the whole program included (a station process with a race ends with
# status 66 and fails its test). About four minutes from scratch, so check runs it too.
$(TSAN)/Makefile: | deps
	$(call configure,$(TSAN),-DCMAKE_BUILD_TYPE=RelWithDebInfo -DHFAMP_TSAN=ON)

tsan: deps $(TSAN)/Makefile
	cmake --build $(TSAN) -j $(JOBS)
	cd $(TSAN) && TSAN_OPTIONS="halt_on_error=1 second_deadlock_stack=1" \
	  ctest -j $(JOBS) --output-on-failure

# The libFuzzer targets (clang, with ASan and UBSan, every library instrumented) in
# build-fuzz. A campaign: cd build-fuzz && TMPDIR=/dev/shm ./fuzz_setup -max_total_time=600
# CORPUS_COPY ../fuzz/corpus/fuzz_setup (the first folder named collects new inputs; the
# writers' fsync is cheap on a memory file system).
FUZZ_TARGETS = $(basename $(notdir $(wildcard fuzz/fuzz_*.cpp)))

$(FUZZ)/Makefile: | deps
	@$(MAKE) --no-print-directory install-packages WANT="$(FUZZ_PACKAGES)"
	$(call configure,$(FUZZ),-DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++ \
	  -DCMAKE_BUILD_TYPE=RelWithDebInfo -DHFAMP_SANITIZE=ON -DHFAMP_FUZZ=ON)

fuzz: deps $(FUZZ)/Makefile
	cmake --build $(FUZZ) -j $(JOBS) --target $(FUZZ_TARGETS)

check: test benchmarks asan tsan

# A self-signed certificate and key for the remote port's TLS, and the file naming them,
# in an installation root (the simulated one unless TLS_ROOT names another):
# make remote-tls [TLS_ROOT=build/sim-root] [TLS_ADDR=127.0.0.1]
TLS_ROOT ?= $(BUILD)/sim-root
TLS_ADDR ?= 127.0.0.1
remote-tls:
	@test -d "$(TLS_ROOT)" || { echo "no installation root $(TLS_ROOT): make run (or hfamp-sim root) lays one out"; exit 1; }
	dist/make-remote-tls.sh "$(TLS_ROOT)" "$(TLS_ADDR)"

# The board's architecture added to dpkg once, then its packages.
cross-deps:
	@if ! dpkg --print-foreign-architectures | grep -qx $(CROSS_ARCH); then \
	  if [ "$$(id -u)" != 0 ]; then \
	    echo "Add the board's architecture first: sudo dpkg --add-architecture $(CROSS_ARCH) && sudo apt-get update"; \
	    exit 1; \
	  fi; \
	  echo "Adding the architecture $(CROSS_ARCH)"; \
	  dpkg --add-architecture $(CROSS_ARCH) && apt-get update -q || exit 1; \
	fi
	@$(MAKE) --no-print-directory install-packages WANT="$(CROSS_PACKAGES)"

# The same tree built for the board (armhf) with Debian's cross toolchain, into $(CROSS).
$(CROSS)/Makefile: | cross-deps
	$(call configure,$(CROSS),-DCMAKE_BUILD_TYPE=RelWithDebInfo \
	  -DCMAKE_TOOLCHAIN_FILE=$(CURDIR)/cmake/armhf-linux-gnueabihf.cmake)

cross: cross-deps deps $(CROSS)/Makefile
	cmake --build $(CROSS) -j $(JOBS)

# The board build's unit tests (and fuzz corpora), each run under qemu-arm-static, then
# the board's whole station under qemu-arm-static beside the host's, both against the
# host's simulators (cross-station alone runs only that).
cross-test: cross
	cd $(CROSS) && ctest -j $(JOBS) --output-on-failure
	@$(MAKE) --no-print-directory cross-station

cross-station: build cross
	cd $(BUILD) && HFAMP_BOARD_BUILD_DIR="$(abspath $(CROSS))" ctest -R '^BoardStation\.' --output-on-failure

# The Debian package: build/hfamp_<version>_<arch>.deb, or with ARCH=armhf the board's,
# $(CROSS)/hfamp_<version>_armhf.deb.
deb:
ifeq ($(ARCH),$(CROSS_ARCH))
	@$(MAKE) --no-print-directory cross
	cd $(CROSS) && DEB_HOST_ARCH=$(CROSS_ARCH) cpack -G DEB
else
	@$(MAKE) --no-print-directory build
	cd $(BUILD) && cpack -G DEB
endif

# The benchmark programs, which the plain build leaves out.
benchmarks: build
	cmake --build $(BUILD) -j $(JOBS) --target benchmarks

bench: benchmarks
	@for b in $(BUILD)/bench_*; do [ -x "$$b" ] && "$$b"; done; true

clean:
	rm -rf $(BUILD) $(ASAN) $(TSAN) $(FUZZ) $(CROSS)
