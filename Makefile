# marquee: set-up, build and test in one place.
#   make play   install what is missing, build, play the built-in show
#   make test   install what is missing, build, run every test
# Other targets: build, bench, debug, sanitize, deps, clean.

PRESET  ?= release
BUILD   := build/$(PRESET)
JOBS    ?= $(shell nproc 2>/dev/null || echo 2)

# Debian packages the build and the tests need.
DEBIAN_PACKAGES := g++ cmake pkg-config libpng-dev zlib1g-dev libcli11-dev \
                   libgtest-dev libgmock-dev libbenchmark-dev \
                   libsndfile1-dev libtomlplusplus-dev libimagequant-dev libsmf-dev abcmidi \
                   libsdl2-dev libx11-dev xvfb xauth xdotool \
                   libavformat-dev libavcodec-dev libavutil-dev libgif-dev \
                   chromium python3

.PHONY: all deps configure build test play bench debug sanitize clean

all: build

deps:
	@./tools/install-deps $(DEBIAN_PACKAGES)

configure: deps
	@cmake --preset $(PRESET) >/dev/null

build: configure
	@cmake --build $(BUILD) -j $(JOBS)

test: build
	@ctest --test-dir $(BUILD) --output-on-failure -j $(JOBS)

play: build
	@$(BUILD)/marquee play

bench: build
	@$(BUILD)/marquee-bench --benchmark_min_time=1

debug:
	@$(MAKE) --no-print-directory PRESET=debug test

sanitize:
	@$(MAKE) --no-print-directory PRESET=sanitize test

clean:
	rm -rf build
