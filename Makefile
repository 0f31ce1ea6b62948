# Shortcuts for developers once `make` is installed (scripts/setup.sh installs it); newcomers
# and CI use `bash run.sh` and `bash test.sh`, which need nothing but bash and apt.
BUILD      ?= build
ASAN_BUILD ?= build-asan
JOBS       ?= $(shell nproc)
CMAKE_ARGS ?=

.PHONY: all setup build build-asan run test test-asan windows test-windows package deb \
        package-windows soak fuzz format format-check clean

all: build

setup:
	@bash scripts/setup.sh

$(BUILD)/build.ninja:
	cmake -S . -B $(BUILD) -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo $(CMAKE_ARGS)

$(ASAN_BUILD)/build.ninja:
	cmake -S . -B $(ASAN_BUILD) -G Ninja -DCMAKE_BUILD_TYPE=Debug -DORVO_SANITIZE=ON $(CMAKE_ARGS)

build: setup $(BUILD)/build.ninja
	cmake --build $(BUILD) -j $(JOBS)

build-asan: setup $(ASAN_BUILD)/build.ninja
	cmake --build $(ASAN_BUILD) -j $(JOBS)

# Runs the agent in the foreground with a development configuration under $(BUILD)/dev.
run:
	@BUILD=$(BUILD) bash run.sh

test:
	BUILD=$(BUILD) bash test.sh

test-asan:
	ASAN_BUILD=$(ASAN_BUILD) bash test.sh asan

# The Windows x86-64 build in build-windows/ (docs/windows.md); test-windows runs its tests
# under Wine.
windows: setup
	bash scripts/windows.sh build

test-windows: setup
	bash scripts/windows.sh test

# A Debian package of the agent: build/orvo-agent_VERSION_ARCH.deb (see docs/operating.md).
package deb: build
	bash scripts/make-deb.sh $(BUILD)

# The Windows installer: build-windows/orvo-agent-VERSION-x64.msi (see docs/operating.md).
package-windows: windows
	bash scripts/make-msi.sh build-windows

# Ten minutes of the real agent against a loopback server (soak/README.md); not part of `make test`.
soak: build
	bash scripts/soak.sh $(BUILD)

# Every fuzz target for FUZZ_SECONDS (default 600) each, in build-fuzz/ with clang (fuzz/README.md).
fuzz: setup
	bash scripts/fuzz.sh run $(FUZZ_SECONDS)

format:
	@bash scripts/format.sh

format-check:
	@bash scripts/format.sh check

clean:
	rm -rf $(BUILD) $(ASAN_BUILD) build-windows
