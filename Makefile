# marquee: set-up, build and test in one place.
#   make play   install what is missing, build, play the built-in show
#   make test   install what is missing, build (the web page too), run every test
#   make web    install what is missing, build the web page and its module into build/web
#   make fuzz   build the fuzz targets (clang) and fuzz each for FUZZ_SECONDS
#   make ci     what CI runs after make test (GCC): the test suite built with clang under the
#               sanitizers, every seed and kept fuzz input, and a short fuzz of each target
# Other targets: build, bench, debug, sanitize, clang (the tests built with clang), fuzz-build,
# fuzz-replay, deps, clean.

PRESET  ?= release
BUILD   := build/$(PRESET)
JOBS    ?= $(shell nproc 2>/dev/null || echo 2)

# Debian packages the build and the tests need.
DEBIAN_PACKAGES := g++ cmake pkg-config libpng-dev zlib1g-dev libcli11-dev \
                   libgtest-dev libgmock-dev libbenchmark-dev \
                   libsndfile1-dev libtomlplusplus-dev libimagequant-dev libsmf-dev abcmidi \
                   libsdl2-dev libx11-dev xvfb xauth xdotool \
                   libavformat-dev libavcodec-dev libavutil-dev libgif-dev \
                   chromium python3 emscripten nodejs node-acorn
# Debian packages of the clang builds (sanitize, clang, fuzz): clang with libFuzzer and the
# sanitizer runtimes.
CLANG_PACKAGES  := clang libclang-rt-14-dev
# Debian packages of the real files that seed the readers' fuzz corpora: console and X fonts
# (converted to BDF), MIDI music.
FUZZ_PACKAGES   := console-setup-linux xfonts-base pcf2bdf planetblupi-music-midi

# The player's targets, then the readers of authoring input.
FUZZ_TARGETS    := loader run text font_psf font_bdf font_grid picture show_toml text_file \
                   tune_play tune_rtttl tune_midi tune_toml
FUZZ_SECONDS    ?= 60
# Workers per fuzz target: half the cores, at most 8.
FUZZ_JOBS       ?= $(shell n=$$(( $$(nproc 2>/dev/null || echo 2) / 2 )); echo $$(( n < 1 ? 1 : n > 8 ? 8 : n )))
# CI fuzzes each target this long: about two minutes in all.
CI_FUZZ_SECONDS ?= 10

.PHONY: all deps clang-deps configure build web test play bench debug sanitize clang fuzz-build \
        fuzz fuzz-replay ci clean

all: build

deps:
	@./tools/install-deps $(DEBIAN_PACKAGES)

clang-deps: deps
	@./tools/install-deps $(CLANG_PACKAGES)

configure: deps
	@cmake --preset $(PRESET) >/dev/null

build: configure
	@cmake --build $(BUILD) -j $(JOBS)

# The web build: the core and the kit compiled by emscripten, the module and the page. em++ runs
# its JavaScript tools under Node, which finds Debian's acorn only with NODE_PATH.
WEB_ENV := NODE_PATH=/usr/share/nodejs$${NODE_PATH:+:$$NODE_PATH}

web: deps
	@$(WEB_ENV) cmake --preset wasm >/dev/null
	@$(WEB_ENV) cmake --build build/wasm -j $(JOBS)

test: build web
	@ctest --test-dir $(BUILD) --output-on-failure -j $(JOBS)

play: build
	@$(BUILD)/marquee play

bench: build
	@$(BUILD)/marquee-bench --benchmark_min_time=1

debug:
	@$(MAKE) --no-print-directory PRESET=debug test

sanitize: clang-deps
	@$(MAKE) --no-print-directory PRESET=sanitize test

clang: clang-deps
	@$(MAKE) --no-print-directory PRESET=clang test

fuzz-build: clang-deps
	@./tools/install-deps $(FUZZ_PACKAGES)
	@cmake --preset fuzz >/dev/null
	@cmake --build build/fuzz -j $(JOBS) --target marquee-fuzz-seeds $(FUZZ_TARGETS:%=marquee-fuzz-%)

fuzz: fuzz-build
	@./tools/fuzz run $(FUZZ_SECONDS) $(FUZZ_JOBS) $(FUZZ_TARGETS)

fuzz-replay: fuzz-build
	@./tools/fuzz replay $(FUZZ_TARGETS)

ci: sanitize fuzz-replay
	@./tools/fuzz run $(CI_FUZZ_SECONDS) $(FUZZ_JOBS) $(FUZZ_TARGETS)

clean:
	rm -rf build
