# Shell benchmarks (figures, not tests): build/<preset>/larkspan_bench_shell serves the largest asset and
# routes a bridge call headless; bench/shell/compare.mjs measures the real program against
# larkspan_bare_webview, both with the preloaded probe liblarkspan_shell_probe.so.
if(LARKSPAN_BUILD_BENCH)
  add_executable(larkspan_bench_shell ${CMAKE_SOURCE_DIR}/bench/shell/shell_bench.cpp)
  target_link_libraries(larkspan_bench_shell PRIVATE larkspan_app larkspan_appshell_testing larkspan_warnings
                        benchmark::benchmark)

  add_executable(larkspan_bare_webview ${CMAKE_SOURCE_DIR}/bench/shell/bare_webview.cpp)
  target_link_libraries(larkspan_bare_webview PRIVATE larkspan_generated larkspan_warnings)

  add_library(larkspan_shell_probe MODULE ${CMAKE_SOURCE_DIR}/bench/shell/webkit_probe.cpp)
  target_link_libraries(larkspan_shell_probe PRIVATE PkgConfig::GTK PkgConfig::WEBKIT ${CMAKE_DL_LIBS}
                        larkspan_warnings)
endif()
