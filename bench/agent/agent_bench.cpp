// Loopback round trips to the stand-in daemon (one connection per request) and the time from
// launching the daemon to its first healthy answer. Run: build/<preset>/larkspan_agent_bench
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <vector>

#include "agent/lifecycle.hpp"
#include "agent/rpc_client.hpp"
#include "agent/testing/loopback_server.hpp"
#include "agent/testing/temp_home.hpp"

namespace {

using namespace larkspan::agent;
using Clock = std::chrono::steady_clock;

// Median and 99th percentile of the individual requests, in microseconds, as counters.
void report_percentiles(benchmark::State& state, std::vector<double>& micros) {
  if (micros.empty()) return;
  std::sort(micros.begin(), micros.end());
  const auto at = [&](double q) { return micros[std::min(micros.size() - 1, static_cast<size_t>(q * micros.size()))]; };
  state.counters["p50_us"] = at(0.50);
  state.counters["p99_us"] = at(0.99);
}

// Owns one running stand-in daemon in a temporary agent home for a benchmark's lifetime.
class DaemonScope {
 public:
  DaemonScope() { meta_ = ensure_agentd_running(); }
  ~DaemonScope() {
    if (meta_) (void)stop_agentd(meta_->port);
  }
  const std::expected<RuntimeMeta, larkspan::Error>& meta() const { return meta_; }

 private:
  testing::TempAgentHome home_;
  std::expected<RuntimeMeta, larkspan::Error> meta_;
};

template <typename Call>
void measure_each(benchmark::State& state, Call call) {
  std::vector<double> micros;
  micros.reserve(1 << 16);
  for (auto _ : state) {
    const auto start = Clock::now();
    if (!call()) {
      state.SkipWithError("request failed");
      break;
    }
    micros.push_back(std::chrono::duration<double, std::micro>(Clock::now() - start).count());
  }
  report_percentiles(state, micros);
}

void BM_RpcRoundTrip_GetStatus(benchmark::State& state) {
  DaemonScope daemon;
  if (!daemon.meta()) {
    state.SkipWithError(larkspan::to_wire(daemon.meta().error()).c_str());
    return;
  }
  measure_each(state, [] { return call_agentd_rpc("get_status", Json::object(), kAgentdReadTimeoutSecs).has_value(); });
}
BENCHMARK(BM_RpcRoundTrip_GetStatus)->Unit(benchmark::kMicrosecond)->MinTime(2.0);

void BM_HealthProbe(benchmark::State& state) {
  DaemonScope daemon;
  if (!daemon.meta()) {
    state.SkipWithError(larkspan::to_wire(daemon.meta().error()).c_str());
    return;
  }
  const uint16_t port = daemon.meta()->port;
  measure_each(state, [port] { return probe_agentd_health(port); });
}
BENCHMARK(BM_HealthProbe)->Unit(benchmark::kMicrosecond)->MinTime(2.0);

// The client's own share: the same RPC against an in-process server with a canned answer.
void BM_RpcRoundTrip_CannedServer(benchmark::State& state) {
  testing::TempAgentHome home;
  testing::LoopbackServer server(testing::http_answer(R"({"ok":true,"result":{"platform":"linux"}})"));
  home.write_runtime(server.port());
  measure_each(state, [] { return call_agentd_rpc("get_status", Json::object(), kAgentdReadTimeoutSecs).has_value(); });
}
BENCHMARK(BM_RpcRoundTrip_CannedServer)->Unit(benchmark::kMicrosecond)->MinTime(1.0);

// Launch to first healthy probe; includes Node.js start-up and the 150 ms polling grain.
void BM_DaemonStartToHealthy(benchmark::State& state) {
  testing::TempAgentHome home;
  std::vector<double> micros;
  for (auto _ : state) {
    const auto start = Clock::now();
    const auto meta = ensure_agentd_running();
    const auto elapsed = std::chrono::duration<double>(Clock::now() - start);
    if (!meta) {
      state.SkipWithError(larkspan::to_wire(meta.error()).c_str());
      break;
    }
    state.SetIterationTime(elapsed.count());
    micros.push_back(elapsed.count() * 1e6);
    (void)stop_agentd(meta->port);
  }
  report_percentiles(state, micros);
}
BENCHMARK(BM_DaemonStartToHealthy)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(10);

}  // namespace

BENCHMARK_MAIN();
