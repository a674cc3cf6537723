# The two commands of the README. Both install what is missing first (scripts/bootstrap).
#   make run    build and start the program
#   make test   build and run every test (CI=true makes warnings errors)

PRESET ?= dev
BUILD_DIR := build/$(PRESET)
CMAKE_FLAGS :=
# An unattended run needs backtraces, not a debugger's view of every variable: line tables
# only (-g1) take about a third off the clean build's compile time.
ifeq ($(CI),true)
CMAKE_FLAGS += -DVIMO_WERROR=ON "-DCMAKE_CXX_FLAGS_RELWITHDEBINFO=-O2 -g1"
endif

.PHONY: run test build configure bootstrap clean

run: build
	$(BUILD_DIR)/src/vimo

test: build
	ctest --preset $(PRESET)

build: configure
	cmake --build --preset $(PRESET)

configure: bootstrap
	cmake --preset $(PRESET) $(CMAKE_FLAGS)

bootstrap:
	scripts/bootstrap

clean:
	rm -rf build
