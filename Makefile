# Front door: make run | make test | make threads | make bench | make fuzz [FUZZ_SECONDS=600]
#             make install [PREFIX=/usr/local] [DESTDIR=] | make uninstall
# Each target installs what is missing (scripts/deps), configures its profile under build/ and builds.

JOBS ?= $(shell nproc)
# Most window and terminal tests spend their time waiting on the programs they drive, so twice
# as many tests as cores run at once, and at least six (each window test counts two: on two
# cores three of them, their programs mostly waiting, or one beside four others).
TEST_JOBS ?= $(shell j=$$(( $(JOBS) * 2 )); [ $$j -ge 6 ] || j=6; echo $$j)
CMAKE_GEN = -G Ninja
FUZZ_SECONDS ?= 60

PREFIX ?= /usr/local
DESTDIR ?=

.PHONY: all run release test threads bench fuzz clean deps install uninstall

all: release

deps:
	@scripts/deps test

build/%/build.ninja:
	cmake -S . -B build/$* $(CMAKE_GEN) -DKIVO_PROFILE=$* $(CMAKE_ARGS)

release:
	@scripts/deps build
	@$(MAKE) --no-print-directory build/release/build.ninja
	cmake --build build/release -j $(JOBS)

run: release
	@scripts/run build/release/bin

# The four programs (their debug information under lib/debug), manual pages, the terminfo
# entry, the shell-integration scripts and kivoterm's desktop entry and icon.
install: release
	@PREFIX='$(PREFIX)' DESTDIR='$(DESTDIR)' scripts/install build/release

uninstall:
	@PREFIX='$(PREFIX)' DESTDIR='$(DESTDIR)' scripts/install --uninstall build/release

test:
	@scripts/deps test
	@$(MAKE) --no-print-directory build/test/build.ninja
	cmake --build build/test -j $(JOBS)
	# The window tests time their shots on a shared machine: a failed test runs once more, and
	# both runs' output stay in the log.
	# A failure's recap (the failed checks of each test program) is printed again at the end,
	# and the last line names every test that needed its second try, so a flake shows in a
	# green run too.
	@status=0; ctest --test-dir build/test --output-on-failure -j $(TEST_JOBS) \
	  --repeat until-pass:2 || status=$$?; \
	  if [ $$status -ne 0 ]; then \
	    sed -n '/^\[  RECAP   \]/,/^\[  RECAP END \]/p' build/test/Testing/Temporary/LastTest.log; \
	  fi; \
	  scripts/second-tries build/test; exit $$status

# The tests of the code that shares memory between threads, again under ThreadSanitizer.
# One name a line, so folders add theirs without touching the others'.
THREADS_TEST_NAMES += tools_zerk_core_test
THREADS_TEST_NAMES += tools_zerk_test
THREADS_TEST_NAMES += tls_test
THREADS_TEST_NAMES += term_test
THREADS_TEST_NAMES += term_session_test
THREADS_TEST_NAMES += term_host_test
THREADS_TEST_NAMES += term_host_program_test
THREADS_TEST_NAMES += tools_cmd_test_[0-9]+
THREADS_TEST_NAMES += localchan_test
THREADS_TEST_NAMES += media_player_test
THREADS_TEST_NAMES += media_vp8_test_[0-9]+
THREADS_TEST_NAMES += media_vp9_test
THREADS_TEST_NAMES += render_soft_page_test
THREADS_TEST_NAMES += kivocloud_test_[0-9]+
THREADS_TEST_NAMES += app_history_worker_test
empty :=
space := $(empty) $(empty)
THREADS_TESTS ?= ^($(subst $(space),|,$(strip $(THREADS_TEST_NAMES))))$$
threads:
	@scripts/deps test
	@$(MAKE) --no-print-directory build/threads/build.ninja
	cmake --build build/threads -j $(JOBS)
	ctest --test-dir build/threads --output-on-failure -j $(JOBS) -R '$(THREADS_TESTS)'

bench:
	@scripts/deps bench
	@$(MAKE) --no-print-directory build/bench/build.ninja
	cmake --build build/bench -j $(JOBS)
	@scripts/bench build/bench

fuzz:
	@scripts/deps fuzz
	@$(MAKE) --no-print-directory build/fuzz/build.ninja CMAKE_ARGS="-DCMAKE_C_COMPILER=clang-16 -DCMAKE_CXX_COMPILER=clang++-16"
	cmake --build build/fuzz -j $(JOBS)
	@scripts/fuzz build/fuzz $(FUZZ_SECONDS)

clean:
	rm -rf build
