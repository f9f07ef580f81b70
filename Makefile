# The README's commands. Each installs what is missing, configures and builds.
BUILD ?= build
BENCH_BUILD ?= build-bench
FUZZ_BUILD ?= build-fuzz
JOBS ?= $(shell nproc)

.PHONY: run test bench build server deps configure fuzz clean check-includes

deps:
	@scripts/install-deps

$(BUILD)/build.ninja: CMakeLists.txt
	cmake -S . -B $(BUILD) -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo

configure: deps $(BUILD)/build.ninja

build: configure
	cmake --build $(BUILD) -j $(JOBS)

# The server and what it links, no test program.
server: configure
	cmake --build $(BUILD) -j $(JOBS) --target brevano

run: server
	mkdir -p data
	BREVANO_STATIC=$${BREVANO_STATIC:-src/web/static} exec $(BUILD)/src/web/brevano

# No source includes a folder later in the layer order (BREVANO_FOLDERS).
check-includes:
	@scripts/check-includes

test: check-includes build
	cd $(BUILD) && ctest --output-on-failure -j $(JOBS)
	$(MAKE) --no-print-directory fuzz

fuzz: deps
	cmake -S . -B $(FUZZ_BUILD) -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
	  -DCMAKE_C_COMPILER=clang-19 -DCMAKE_CXX_COMPILER=clang++-19 \
	  -DBREVANO_TESTS=OFF -DBREVANO_FUZZ=ON
	cmake --build $(FUZZ_BUILD) -j $(JOBS) --target fuzz-run

bench:
	@scripts/install-deps --bench
	cmake -S . -B $(BENCH_BUILD) -G Ninja -DCMAKE_BUILD_TYPE=Release -DBREVANO_TESTS=OFF -DBREVANO_BENCH=ON
	cmake --build $(BENCH_BUILD) -j $(JOBS)
	cmake --build $(BENCH_BUILD) --target bench-run

clean:
	rm -rf $(BUILD) $(BENCH_BUILD) $(FUZZ_BUILD)
