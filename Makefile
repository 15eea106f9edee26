# marquee: set-up, build and test in one place.
#   make play   install what is missing, build every command, play the built-in show
#   make test   install what is missing, build (the web page too), run every test
#   make web    install what is missing, build the web page and its module into build/web
#   make fuzz   build the fuzz targets (clang) and fuzz each for FUZZ_SECONDS
#   make ci     what CI runs after make test (GCC): the test suite built with clang under the
#               sanitizers, every seed and kept fuzz input, and a short fuzz of each target
#   make install PREFIX=/usr/local   the programs, the manual page and the bash and zsh completions
# Other targets: build, bench, debug, sanitize, clang (the tests built with clang), fuzz-build,
# fuzz-replay, deps, clean.

PRESET  ?= release
BUILD   := build/$(PRESET)
JOBS    ?= $(shell nproc 2>/dev/null || echo 2)
PREFIX  ?= /usr/local
# The build shows its progress, a line for each file it compiles ("[ 42%] Building CXX object
# ..."), and the compilers' warnings and errors; none of make's own chatter.
QUIET_CONFIGURE := -DCMAKE_RULE_MESSAGES=ON -DCMAKE_TARGET_MESSAGES=OFF -Wno-dev
QUIET_BUILD     := -- --no-print-directory -s

# Debian packages that building and playing need.
PLAY_PACKAGES  := g++ cmake pkg-config libpng-dev zlib1g-dev libcli11-dev \
                  libsndfile1-dev libtomlplusplus-dev libimagequant-dev libsmf-dev \
                  libsdl2-dev libx11-dev libxext-dev libavformat-dev libavcodec-dev libavutil-dev libgif-dev \
                  nettle-dev libjpeg-dev libwebp-dev libexif-dev libutf8proc-dev \
                  libzip-dev nlohmann-json3-dev
# And those the tests and the benchmark need besides.
TEST_PACKAGES  := libgtest-dev libgmock-dev libbenchmark-dev abcmidi xvfb xauth xdotool tmux dosbox \
                  ffmpeg imagemagick chromium firefox-esr python3 sox emscripten nodejs node-acorn \
                  desktop-file-utils shared-mime-info libxml2-utils retroarch libgl1-mesa-dri \
                  tidy parallel
# Real files from Debian that the readers' tests read at their installed paths: console fonts,
# X fonts (made into BDF with pcf2bdf), MIDI tunes (abcmidi's examples through abc2midi).
SAMPLE_PACKAGES := console-setup-linux console-data xfonts-base xfonts-terminus xfonts-unifont \
                   pcf2bdf openttd-openmsx planetblupi-music-midi gzip
DEBIAN_PACKAGES := $(PLAY_PACKAGES) $(TEST_PACKAGES) $(SAMPLE_PACKAGES)
# Debian packages of the clang builds (sanitize, clang, fuzz): clang with libFuzzer and the
# sanitizer runtimes. The fuzz targets' seeds come from the SAMPLE_PACKAGES too.
CLANG_PACKAGES  := clang libclang-rt-14-dev

# The player's targets, then the readers of authoring input.
FUZZ_TARGETS    := loader run text dos_screen font_psf font_bdf font_grid picture show_toml \
                   text_file tune_play tune_rtttl tune_midi tune_toml
FUZZ_SECONDS    ?= 60
# Workers per fuzz target: half the cores, at most 8.
FUZZ_JOBS       ?= $(shell n=$$(( $$(nproc 2>/dev/null || echo 2) / 2 )); echo $$(( n < 1 ? 1 : n > 8 ? 8 : n )))
# CI fuzzes each target this long: about two minutes in all.
CI_FUZZ_SECONDS ?= 10

.PHONY: all deps play-deps clang-deps configure build web test play install bench debug sanitize \
        clang fuzz-build fuzz fuzz-replay ci clean

all: build

deps:
	@./tools/install-deps $(DEBIAN_PACKAGES)

play-deps:
	@./tools/install-deps $(PLAY_PACKAGES)

clang-deps: deps
	@./tools/install-deps $(CLANG_PACKAGES)

configure: deps
	@cmake --preset $(PRESET) $(QUIET_CONFIGURE) -DMARQUEE_TESTS=ON -DMARQUEE_BENCH=ON >/dev/null

build: configure
	@cmake --build $(BUILD) -j $(JOBS) $(QUIET_BUILD)

# The web build: the core and the kit compiled by emscripten, the module and the page. em++ runs
# its JavaScript tools under Node, which finds Debian's acorn only with NODE_PATH.
WEB_ENV := NODE_PATH=/usr/share/nodejs$${NODE_PATH:+:$$NODE_PATH}

web: deps
	@$(WEB_ENV) cmake --preset wasm $(QUIET_CONFIGURE) >/dev/null
	@$(WEB_ENV) cmake --build build/wasm -j $(JOBS) $(QUIET_BUILD)

test: build web
	@ctest --test-dir $(BUILD) --output-on-failure -j $(JOBS)

# Only what playing needs: no tests, no benchmark, none of their packages.
play: play-deps
	@cmake --preset $(PRESET) $(QUIET_CONFIGURE) -DMARQUEE_TESTS=OFF -DMARQUEE_BENCH=OFF >/dev/null
	@cmake --build $(BUILD) -j $(JOBS) $(QUIET_BUILD)
	@$(BUILD)/marquee play

install: play-deps
	@cmake --preset $(PRESET) $(QUIET_CONFIGURE) -DMARQUEE_TESTS=OFF -DMARQUEE_BENCH=OFF >/dev/null
	@cmake --build $(BUILD) -j $(JOBS) $(QUIET_BUILD)
	@cmake --install $(BUILD) --prefix $(PREFIX) >/dev/null
	@echo "installed under $(PREFIX)"

bench: build
	@$(BUILD)/marquee-bench --benchmark_min_time=1

debug:
	@$(MAKE) --no-print-directory PRESET=debug test

sanitize: clang-deps
	@$(MAKE) --no-print-directory PRESET=sanitize test

clang: clang-deps
	@$(MAKE) --no-print-directory PRESET=clang test

fuzz-build: clang-deps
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
