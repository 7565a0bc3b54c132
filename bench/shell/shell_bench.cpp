// Shell figures that need no window: serving the largest embedded asset, and one bridge call through
// the routing (plugin lane, permission table, plugin) of a headless application.
#include <algorithm>

#include <benchmark/benchmark.h>

#include "appshell/asset_resolver.hpp"
#include "appshell/testing/headless.hpp"
#include "appshell/shell_plugins.hpp"
#include "lib/run.hpp"

namespace {

// Compares the size recorded for each entry's blob. The comparison is strict, so the first of
// several equally large entries wins; an empty table gives null.
const appshell::AssetEntry* largest(const appshell::AssetTable& table) {
  const appshell::AssetEntry* best = nullptr;
  for (const auto& entry : table.entries)
    if (!best || table.blobs[entry.blob].size > table.blobs[best->blob].size) best = &entry;
  return best;
}

void ServeLargestAsset(benchmark::State& state) {
  auto table = appshell::embedded_assets();
  const auto* entry = largest(table);
  // The lookup goes through the path again in each iteration, so the measured time covers
  // resolving as well as decompressing.
  std::string path(entry->path);
  for (auto _ : state) {
    const auto* found = appshell::resolve_asset(table, path);
    auto bytes = appshell::decompress_blob(table.blobs[found->blob]);
    benchmark::DoNotOptimize(bytes.data());
  }
  state.SetLabel(path);
  // Throughput is the iteration count times the same recorded blob size that largest ranks by.
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) *
                          static_cast<int64_t>(table.blobs[entry->blob].size));
}
BENCHMARK(ServeLargestAsset)->Unit(benchmark::kMicrosecond);

// Building and starting the application happens before the loop and stays out of the timing; only
// the call itself is measured. If the start fails, the benchmark is marked as skipped with an
// error and returns before the loop.
void BridgeRoutingRoundTrip(benchmark::State& state) {
  auto app = appshell::make_headless_app(appshell::generated_context(appshell::embedded_assets()),
                                         appshell::Builder().plugin(appshell::os_plugin()));
  if (!appshell::start_headless(*app)) {
    state.SkipWithError("start failed");
    return;
  }
  for (auto _ : state) {
    auto outcome = app->call("main", "app://localhost/index.html", "plugin:os|platform");
    benchmark::DoNotOptimize(outcome.ok);
  }
}
BENCHMARK(BridgeRoutingRoundTrip)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
