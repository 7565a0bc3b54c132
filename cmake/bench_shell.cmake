# Shell benchmarks (figures, not tests): run build/<preset>/larkspan_bench_shell.
if(LARKSPAN_BUILD_BENCH)
  add_executable(larkspan_bench_shell ${CMAKE_SOURCE_DIR}/bench/shell/shell_bench.cpp)
  target_link_libraries(larkspan_bench_shell PRIVATE larkspan_core larkspan_warnings benchmark::benchmark)
endif()
