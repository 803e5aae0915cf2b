// The settings on the native side: a settings_get round trip through the dispatcher, and the
// settings.json reader and writer on a large map of codebases.
#include <benchmark/benchmark.h>

#include <filesystem>
#include <future>

#include "core/settings.hpp"
#include "fakes/app_harness.hpp"

namespace {

// Each project key gets eight folder paths, so 10 projects make 80 paths and 1,000 make 8,000, on
// top of the default settings.
brindle::Settings with_codebases(int projects) {
  brindle::Settings settings = brindle::default_settings();
  for (int project = 0; project < projects; ++project) {
    auto& folders = settings.codebases["acme/" + std::to_string(project)];
    for (int i = 0; i < 8; ++i)
      folders.push_back("/home/me/src/project-" + std::to_string(project) + "-" +
                        std::to_string(i));
  }
  return settings;
}

void settings_get_round_trip(benchmark::State& state) {
  // The process id in the name keeps benchmark processes running side by side out of each other's
  // data.
  auto folder =
      std::filesystem::temp_directory_path() / ("brindle-bench-" + std::to_string(::getpid()));
  // Built outside the timed loop, so the harness's start is not part of the measured round trip.
  brindle::fakes::AppHarness app(folder / "data");
  for (auto _ : state) benchmark::DoNotOptimize(app.call("settings_get"));
  std::filesystem::remove_all(folder);
}
BENCHMARK(settings_get_round_trip);

void settings_write_pretty(benchmark::State& state) {
  auto settings = with_codebases(static_cast<int>(state.range(0)));
  for (auto _ : state) benchmark::DoNotOptimize(brindle::settings_to_pretty_json(settings));
}
BENCHMARK(settings_write_pretty)->Arg(10)->Arg(1000);

void settings_read(benchmark::State& state) {
  // The text is made once before the loop, which leaves only the reader in the timing.
  std::string text =
      brindle::settings_to_pretty_json(with_codebases(static_cast<int>(state.range(0))));
  for (auto _ : state) benchmark::DoNotOptimize(brindle::settings_from_text(text));
  // Total bytes read over all iterations, from which the library reports throughput beside the
  // time.
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * text.size()));
}
BENCHMARK(settings_read)->Arg(10)->Arg(1000);

}  // namespace

BENCHMARK_MAIN();
