# The two commands of the README. Both install what is missing first (scripts/bootstrap).
#   make run    build and start the program
#   make test   build and run every test (CI=true makes warnings errors), the fuzz targets
#               (tests/fuzz) for a fixed number of inputs each among them
#   make fuzz   run each fuzz target for longer: FUZZ_SECONDS each (default 300),
#               FUZZ_JOBS at a time (default 2)

PRESET ?= dev
BUILD_DIR := build/$(PRESET)
CMAKE_FLAGS :=
FUZZ_CMAKE_FLAGS :=
FUZZ_SECONDS ?= 300
FUZZ_JOBS ?= 2
# An unattended run needs backtraces, not a debugger's view of every variable: line tables
# only (-g1) take about a third off the clean build's compile time.
ifeq ($(CI),true)
CMAKE_FLAGS += -DVIMO_WERROR=ON "-DCMAKE_CXX_FLAGS_RELWITHDEBINFO=-O2 -g1"
FUZZ_CMAKE_FLAGS += -DVIMO_WERROR=ON
endif

.PHONY: run test build configure bootstrap clean fuzz fuzz-build

run: build
	$(BUILD_DIR)/src/vimo

test: build fuzz-build
	ctest --preset $(PRESET)
	ctest --preset fuzz

build: configure
	cmake --build --preset $(PRESET)

configure: bootstrap
	cmake --preset $(PRESET) $(CMAKE_FLAGS)

# The fuzz preset's own build tree (build/fuzz): only the fuzz targets and what they link.
fuzz-build: bootstrap
	cmake --preset fuzz $(FUZZ_CMAKE_FLAGS)
	cmake --build --preset fuzz

fuzz: fuzz-build
	FUZZ_SECONDS=$(FUZZ_SECONDS) FUZZ_JOBS=$(FUZZ_JOBS) scripts/fuzz

bootstrap:
	scripts/bootstrap

clean:
	rm -rf build
