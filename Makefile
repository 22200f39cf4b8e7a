# Velmiran: `make run` builds and starts the studio, `make test` builds and runs every test.
BUILD_DIR ?= build
BUILD_TYPE ?= RelWithDebInfo
# `make test` and `make bench` build with the test-only commands and warnings as errors;
# `make run` builds the program as shipped.
TEST_OPTIONS = -DVELMIRAN_TEST_HOOKS=ON -DVELMIRAN_WERROR=ON
SHIPPED_OPTIONS = -DVELMIRAN_TEST_HOOKS=OFF -DVELMIRAN_WERROR=OFF
CMAKE_OPTIONS ?= $(SHIPPED_OPTIONS)
JOBS ?= $(shell nproc)

.PHONY: deps ui native build run test test-native test-ui test-e2e test-window bench format clean

deps:
	@scripts/install-deps.sh

ui: deps
	cd ui && npm run build

native: ui
	cmake -S . -B $(BUILD_DIR) -G Ninja -DCMAKE_BUILD_TYPE=$(BUILD_TYPE) $(CMAKE_OPTIONS)
	cmake --build $(BUILD_DIR) -j $(JOBS)

build: native

run: build
	$(BUILD_DIR)/velmiran

test: CMAKE_OPTIONS = $(TEST_OPTIONS)
test: build
	scripts/run-tests.sh $(BUILD_DIR)

bench: CMAKE_OPTIONS = $(TEST_OPTIONS)
bench: build
	scripts/run-bench.sh $(BUILD_DIR)

format:
	clang-format -i $$(git ls-files '*.cpp' '*.hpp')
	cd ui && npx prettier --write .

clean:
	rm -rf $(BUILD_DIR) ui/build ui/.svelte-kit
