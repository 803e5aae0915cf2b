BUILD ?= build
JOBS ?= $(shell nproc)

.PHONY: all deps page native run test soak soak-orders mutate benches bench tidy format

all: native

# Debian packages and the page's npm packages; redone only when their lists change.
$(BUILD)/.deps: scripts/install-deps.sh app/package-lock.json
	bash scripts/install-deps.sh
	cd app && npm ci --no-audit --no-fund
	mkdir -p $(BUILD) && touch $@

deps: $(BUILD)/.deps

page: deps
	cd app && npm run build && npm run build:e2e

native: page
	cmake -S . -B $(BUILD) -DCMAKE_BUILD_TYPE=RelWithDebInfo
	cmake --build $(BUILD) -j$(JOBS)

run: native
	./$(BUILD)/brindle

test: native benches
	scripts/format.sh --check
	cd app && npm run lint && BRINDLE_BUILD=$(abspath $(BUILD)) npm test
	scripts/with-session.sh scripts/with-keyring.sh ctest --test-dir $(BUILD) --output-on-failure -j$(JOBS)
	scripts/with-session.sh scripts/with-keyring.sh scripts/run-e2e.sh

# The work engine's two simulations over many more seeds than `make test` plays: seeds 1 to SEEDS
# of the first (10,000 when not given), then those of the one in the application's own orders
# (20,000 when not given). SEED (with SIM_PATH and SIM_STEPS) replays one a failure printed.
SEEDS ?= 10000
soak: deps
	cd app && SOAK=1 SEEDS=$(SEEDS) npx vitest run src/work/simulation.test.ts
	$(if $(SEED),,$(MAKE) soak-orders)

# The simulation in the application's own orders alone; SEEDS seeds (20,000 when not given), or only SEED.
soak-orders: deps
	cd app && SOAK_ORDERS=1 SEEDS=$(if $(filter file,$(origin SEEDS)),20000,$(SEEDS)) SEED=$(SEED) npx vitest run src/work/orders.simulation.test.ts

# Mutation testing of the work engine with StrykerJS (app/stryker.config.mjs names the modules),
# apart from `make test`; prints the mutation score and leaves its report in app/reports/mutation/.
# Its tests are those that reach each mutant, the simulation among them; the page tests that
# check writes need the native build.
mutate: native
	cd app && BRINDLE_BUILD=$(abspath $(BUILD)) npx stryker run

BENCHES := $(patsubst bench/%.cpp,bench_%,$(wildcard bench/*.cpp))

# Built by `make test` too, without running them, so that no benchmark stops building unseen.
benches: native
	cmake --build $(BUILD) -j$(JOBS) --target $(BENCHES)

PAGE_BENCHES := backlog_views work_transcript diff_long_lines idle_cpu tkh_connection

# Every benchmark runs, so that one figure over its goal hides none of the others; any over its
# goal fails the whole.
bench: benches
	status=0; \
	for b in $(BENCHES); do scripts/with-session.sh scripts/with-keyring.sh $(BUILD)/$$b || status=1; done; \
	for b in $(PAGE_BENCHES); do scripts/with-session.sh scripts/with-keyring.sh node bench/$$b.mjs || status=1; done; \
	(cd app && npx vitest bench --run) || status=1; \
	exit $$status

# clang-tidy over every source (slow: about two minutes on 8 cores), apart from `make test`.
tidy: native
	scripts/tidy.sh $(BUILD)

# Formats every C++ source with .clang-format; `make test` fails on an unformatted one.
format:
	scripts/format.sh
