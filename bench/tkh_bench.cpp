// The companion bridge's two paths the page waits on: folder_checkouts over a tree of 2,000
// folders (one checkout in each of 40 projects, under the cap of 80 so the whole tree is walked,
// a dependency folder beside them), and a tkh_request round trip to the fake companion, both
// through the dispatcher.
#include <benchmark/benchmark.h>

#include <chrono>
#include <filesystem>
#include <thread>

#include "fakes/app_harness.hpp"
#include "fakes/fake_companion.hpp"

namespace {

namespace fs = std::filesystem;

fs::path scratch(const char* name) {
  return fs::temp_directory_path() /
         (std::string("brindle-tkh-bench-") + name + "-" + std::to_string(::getpid()));
}

// 40 projects, each with 48 folders and a node_modules: 2,000 folders in all, 40 of them
// checkouts.
void make_tree(const fs::path& root) {
  for (int project = 0; project < 40; ++project) {
    fs::path top = root / ("project-" + std::to_string(project));
    fs::create_directories(top / "node_modules");
    for (int child = 0; child < 48; ++child) {
      fs::path folder = top / ("part-" + std::to_string(child));
      fs::create_directories(folder);
      if (child == 0) fs::create_directories(folder / ".git");
    }
  }
}

void folder_checkouts(benchmark::State& state) {
  fs::path folder = scratch("checkouts");
  make_tree(folder / "tree");
  brindle::fakes::AppHarness app(folder / "data");
  const nlohmann::json args = {{"path", (folder / "tree").string()}};
  for (auto _ : state) {
    auto found = app.call("folder_checkouts", args);
    if (!found || found->size() != 40) state.SkipWithError("not the 40 checkouts");
  }
  fs::remove_all(folder);
}
BENCHMARK(folder_checkouts)->Unit(benchmark::kMillisecond);

void tkh_request_round_trip(benchmark::State& state) {
  fs::path folder = scratch("request");
  brindle::fakes::FakeCompanion fake(folder / "tkh");
  brindle::fakes::AppHarness app(folder / "data");
  while (!app.managed().hook->connection())
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  const nlohmann::json args = {{"method", "agent.prompt"},
                               {"params", {{"fake", "echo"}, {"text", "hello"}}}};
  for (auto _ : state) {
    if (!app.call("tkh_request", args)) state.SkipWithError("no answer");
  }
  fs::remove_all(folder);
}
BENCHMARK(tkh_request_round_trip)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
