# Front end of the build: `make run` starts the station in its simulated root,
# `make test` builds and runs the test suite, `make check` adds a sanitizer run.
# Each target first makes sure the Debian packages the build needs are installed.

JOBS    ?= $(shell nproc 2>/dev/null || echo 2)
BUILD   ?= build
ASAN    ?= build-asan
TSAN    ?= build-tsan

# libhamlib-utils brings Hamlib's own servers and clients, peers of the compatibility tests.
# libfftw3-dev is the yardstick of bench/fft.cpp only; the station never links it.
PACKAGES = cmake make g++ pkg-config \
           libfreetype-dev libpng-dev libusb-1.0-0-dev libasound2-dev libopus-dev \
           libssl-dev libglib2.0-dev libgtest-dev libgmock-dev libbenchmark-dev \
           fonts-dejavu-core fonts-dejavu-extra fonts-paratype \
           libhamlib-utils libfftw3-dev

.PHONY: all deps build run test check asan tsan bench clean

all: build

deps:
	@missing=""; \
	for p in $(PACKAGES); do \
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

$(BUILD)/CMakeCache.txt: | deps
	cmake -S . -B $(BUILD) -DCMAKE_BUILD_TYPE=RelWithDebInfo

build: deps $(BUILD)/CMakeCache.txt
	cmake --build $(BUILD) -j $(JOBS)

run: build
	sim/run-station.sh $(BUILD)

test: build
	cd $(BUILD) && ctest -j $(JOBS) --output-on-failure

$(ASAN)/CMakeCache.txt: | deps
	cmake -S . -B $(ASAN) -DCMAKE_BUILD_TYPE=Debug -DHFAMP_SANITIZE=ON

asan: deps $(ASAN)/CMakeCache.txt
	cmake --build $(ASAN) -j $(JOBS)
	cd $(ASAN) && ASAN_OPTIONS=detect_leaks=1:abort_on_error=1 UBSAN_OPTIONS=print_stacktrace=1 \
	  ctest -j $(JOBS) --output-on-failure

# The suite under ThreadSanitizer: every thread of the station and its tests, the
# simulators and the whole program included. Not part of check (it takes longer).
$(TSAN)/CMakeCache.txt: | deps
	cmake -S . -B $(TSAN) -DCMAKE_BUILD_TYPE=RelWithDebInfo -DHFAMP_TSAN=ON

tsan: deps $(TSAN)/CMakeCache.txt
	cmake --build $(TSAN) -j $(JOBS)
	cd $(TSAN) && TSAN_OPTIONS="halt_on_error=1 second_deadlock_stack=1" \
	  ctest -j $(JOBS) --output-on-failure

check: test asan

bench: build
	@for b in $(BUILD)/bench_*; do [ -x "$$b" ] && "$$b"; done; true

clean:
	rm -rf $(BUILD) $(ASAN) $(TSAN)
