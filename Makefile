# The two commands of the README: `make run` and `make test`. Both install what is missing first.
JOBS ?= $(shell nproc)
GEN := -G Ninja
export CCACHE_DIR ?= $(HOME)/.cache/ccache
export CCACHE_SLOPPINESS := pch_defines,time_macros,include_file_mtime,include_file_ctime
export CCACHE_BASEDIR := $(CURDIR)

.PHONY: run test test-dates deps build-run build-test bench fuzz format clean

deps:
	@scripts/install-deps

build/run/build.ninja:
	cmake -S . -B build/run $(GEN) -DCMAKE_BUILD_TYPE=RelWithDebInfo -DNORVANE_BUILD_TESTS=OFF

build-run: deps build/run/build.ninja
	cmake --build build/run -j $(JOBS) --target norvane

run: build-run
	build/run/src/norvane

build/test/build.ninja:
	cmake -S . -B build/test $(GEN) -DCMAKE_BUILD_TYPE=Debug -DCMAKE_CXX_FLAGS_DEBUG="-O1 -g1" \
	  -DNORVANE_SANITIZE=ON -DNORVANE_BUILD_TESTS=ON

build-test: deps build/test/build.ninja
	cmake --build build/test -j $(JOBS)

test: build-test
	cd build/test && ASAN_OPTIONS=detect_leaks=1:abort_on_error=0 \
	  UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1 \
	  ctest --output-on-failure -j $(JOBS) --timeout 600

# `make test` runs these too: the suites where dates decide outcomes, with the clock moved.
test-dates: build-test
	cd build/test && ASAN_OPTIONS=detect_leaks=1:abort_on_error=0 \
	  UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1 \
	  ctest --output-on-failure -L dates --timeout 600

build/bench/build.ninja:
	cmake -S . -B build/bench $(GEN) -DCMAKE_BUILD_TYPE=Release -DNORVANE_BUILD_TESTS=OFF \
	  -DNORVANE_BUILD_BENCH=ON

bench: deps build/bench/build.ninja
	cmake --build build/bench -j $(JOBS)
	build/bench/bench/norvane_bench $(BENCH_ARGS)

build/fuzz/build.ninja:
	CC=clang CXX=clang++ cmake -S . -B build/fuzz $(GEN) -DCMAKE_BUILD_TYPE=Debug \
	  -DCMAKE_CXX_FLAGS_DEBUG="-O1 -g" -DNORVANE_BUILD_TESTS=OFF -DNORVANE_BUILD_FUZZ=ON

fuzz: deps build/fuzz/build.ninja
	cmake --build build/fuzz -j $(JOBS)

format:
	git ls-files '*.cpp' '*.h' | xargs clang-format -i

clean:
	rm -rf build
