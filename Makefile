# Thin wrappers over cmake and ctest.
BUILD ?= build
JOBS ?= $(shell nproc 2>/dev/null || echo 2)
CMAKE_FLAGS ?=

.PHONY: build demo test check bench windows windows-test arm64 arm64-test dist fuzz clean

build:
	cmake -S . -B $(BUILD) -DCMAKE_BUILD_TYPE=Release $(CMAKE_FLAGS)
	cmake --build $(BUILD) -j $(JOBS)

# Renders the bundled demo note: a generated voice sample, moved to A4 with the usual host arguments.
demo: build
	mkdir -p demo-output
	$(BUILD)/demo/make_demo_voice demo-output/voice.wav 220 44100 1 1.5
	$(BUILD)/morvane demo-output/voice.wav demo-output/note.wav A4 100 "B30" 0 1000 80 0 100 0 '!120' 'AA#120#'
	$(BUILD)/morvane demo-output/voice.wav demo-output/bend.wav C4 100 "g-10B40" 0 800 80 -1000 100 50 \
	  '!120' 'AA#20#ABACAFAKAPAVAbAjAqAyA6BBBJBPBVBaBfBiBjBk#200#'
	@echo "demo notes written to demo-output/note.wav (A4) and demo-output/bend.wav (C4 rising by a semitone)"

# The tests are configured on whatever the build folder had (a program-only configure turns them off), and a
# run that finds no test fails.
test:
	cmake -S . -B $(BUILD) -DCMAKE_BUILD_TYPE=Release -DMORVANE_TESTS=ON $(CMAKE_FLAGS)
	cmake --build $(BUILD) -j $(JOBS)
	ctest --test-dir $(BUILD) --output-on-failure --no-tests=error -j $(JOBS)

# The same tests with AddressSanitizer, UndefinedBehaviorSanitizer and libstdc++ assertions.
check:
	cmake -S . -B build-check -DCMAKE_BUILD_TYPE=Debug -DMORVANE_SANITIZE=ON -DMORVANE_BENCH=OFF $(CMAKE_FLAGS)
	cmake --build build-check -j $(JOBS)
	ctest --test-dir build-check --output-on-failure --no-tests=error -j $(JOBS)

bench: build
	$(BUILD)/bench/morvane_bench

# The Windows program, cross-compiled with mingw-w64: build-windows/morvane.exe, linked statically.
windows:
	cmake -S . -B build-windows -DCMAKE_TOOLCHAIN_FILE=cmake/mingw-w64-x86_64.cmake -DCMAKE_BUILD_TYPE=Release \
	  -DMORVANE_TESTS=OFF -DMORVANE_BENCH=OFF -DMORVANE_WERROR=ON $(CMAKE_FLAGS)
	cmake --build build-windows -j $(JOBS) --target morvane morvane-frq

# The release archives in dist/: the Windows program, a static Linux one (built in build-dist, without
# tests) and the static Linux arm64 one: per platform the program with the OpenUtau manifest, and the
# voicebank tool in an archive of its own.
dist: windows arm64
	cmake -S . -B build-dist -DCMAKE_BUILD_TYPE=Release -DMORVANE_STATIC=ON -DMORVANE_TESTS=OFF \
	  -DMORVANE_BENCH=OFF -DMORVANE_WERROR=ON $(CMAKE_FLAGS)
	cmake --build build-dist -j $(JOBS) --target morvane morvane-frq
	python3 packaging/make_dist.py --linux build-dist/morvane --linux-frq build-dist/morvane-frq \
	  --windows build-windows/morvane.exe --windows-frq build-windows/morvane-frq.exe \
	  --windows-cache build-windows/CMakeCache.txt --linux-arm64 build-arm64/morvane \
	  --linux-arm64-frq build-arm64/morvane-frq --linux-arm64-cache build-arm64/CMakeCache.txt --out dist

# The Windows program and every test cross-compiled (GoogleTest built from /usr/src/googletest), then the
# whole suite run under wine. Wine's prefix lives in the build tree; one wineserver is kept for the run, so
# the test processes skip wine's start-up, and stopped at the end, also when a test fails.
WINE_ENV = WINEPREFIX=$(CURDIR)/build-windows/wine-prefix WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml="
windows-test:
	cmake -S . -B build-windows -DCMAKE_TOOLCHAIN_FILE=cmake/mingw-w64-x86_64.cmake -DCMAKE_BUILD_TYPE=Release \
	  -DMORVANE_TESTS=ON -DMORVANE_BENCH=OFF -DMORVANE_WERROR=ON $(CMAKE_FLAGS)
	cmake --build build-windows -j $(JOBS)
	mkdir -p build-windows/wine-prefix
	$(WINE_ENV) wineserver -p || true  # already running: keep that one
	# Wine's own services start with the first program and keep its output streams open: start them here,
	# towards /dev/null, so no test waits on a pipe they hold.
	$(WINE_ENV) wineboot -i >/dev/null 2>&1 </dev/null || true
	# Under load wine now and then fails to start a test process before its first line runs (a test that
	# "fails" in no time, printing nothing): a failed test is run again, up to three times in all.
	status=0; $(WINE_ENV) ctest --test-dir build-windows --output-on-failure -j $(JOBS) --timeout 600 \
	  --repeat until-pass:3 || status=$$?; \
	  $(WINE_ENV) wineserver -k || true; exit $$status

# The static Linux arm64 program, cross-compiled with g++-aarch64-linux-gnu: build-arm64/morvane.
arm64:
	cmake -S . -B build-arm64 -DCMAKE_TOOLCHAIN_FILE=cmake/aarch64-linux-gnu.cmake -DCMAKE_BUILD_TYPE=Release \
	  -DMORVANE_TESTS=OFF -DMORVANE_BENCH=OFF -DMORVANE_WERROR=ON $(CMAKE_FLAGS)
	cmake --build build-arm64 -j $(JOBS) --target morvane morvane-frq

# The arm64 program and every test cross-compiled (GoogleTest built from /usr/src/googletest), the whole
# suite, golden notes included, run under qemu-aarch64 (qemu-user).
arm64-test:
	cmake -S . -B build-arm64 -DCMAKE_TOOLCHAIN_FILE=cmake/aarch64-linux-gnu.cmake -DCMAKE_BUILD_TYPE=Release \
	  -DMORVANE_TESTS=ON -DMORVANE_BENCH=OFF -DMORVANE_WERROR=ON $(CMAKE_FLAGS)
	cmake --build build-arm64 -j $(JOBS)
	ctest --test-dir build-arm64 --output-on-failure -j $(JOBS) --timeout 600

# The fuzz targets (clang with libFuzzer, AddressSanitizer and UBSan over the release kernels), each run for
# FUZZ_SECONDS from its seed corpus in fuzz/corpus/; new inputs go to build-fuzz/corpus/, and an input that
# fails is written to build-fuzz/artifacts/ and fails the run.
FUZZ_SECONDS ?= 30
FUZZ_TARGETS = wave_reader aiff_reader frequency_list frequency_text bend_string command_line whole_run \
  threaded_run
fuzz:
	cmake -S . -B build-fuzz -DCMAKE_BUILD_TYPE=RelWithDebInfo -DCMAKE_CXX_COMPILER=clang++ -DMORVANE_SANITIZE=ON \
	  -DMORVANE_SANITIZE_RELEASE_KERNELS=ON -DMORVANE_FUZZ=ON -DMORVANE_BENCH=OFF $(CMAKE_FLAGS)
	cmake --build build-fuzz -j $(JOBS) --target fuzz_targets
	mkdir -p build-fuzz/artifacts
	# JOBS targets at a time, each with its own log in build-fuzz/; any finding fails the run.
	# threaded_run also prints the functions it covered, for the check below.
	printf '%s\n' $(FUZZ_TARGETS) | xargs -P $(JOBS) -I{} sh -c 'mkdir -p build-fuzz/corpus/{} && \
	  build-fuzz/fuzz/{}_fuzz -max_total_time=$(FUZZ_SECONDS) -timeout=30 -print_final_stats=1 \
	    $$([ {} = threaded_run ] && echo -print_coverage=1) \
	    -artifact_prefix=build-fuzz/artifacts/{}- build-fuzz/corpus/{} fuzz/corpus/{} >build-fuzz/{}.log 2>&1 \
	  && tail -n 12 build-fuzz/{}.log || { tail -n 60 build-fuzz/{}.log; exit 1; }'
	# threaded_run must have run the analysis threads and a note rendered during the refinement (its engine
	# on a side thread, which only that note starts: the side thread's body must have run).
	if printf '%s\n' $(FUZZ_TARGETS) | grep -qx threaded_run; then \
	  grep -q 'COVERED_FUNC: .*runPoolThread' build-fuzz/threaded_run.log && \
	  grep -q 'COVERED_FUNC: .*_State_impl<.*std::function<void ()>.*::_M_run' build-fuzz/threaded_run.log && \
	  grep -q 'COVERED_FUNC: .*renderFromReadyEntries' build-fuzz/threaded_run.log || \
	  { echo "threaded_run reached no analysis thread or no note rendered during the refinement"; exit 1; }; \
	  echo "threaded_run reached the analysis threads and the note rendered during the refinement"; \
	fi

clean:
	rm -rf $(BUILD) build-check build-windows build-arm64 build-dist build-fuzz demo-output dist
