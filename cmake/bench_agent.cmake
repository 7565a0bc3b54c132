# Benchmarks of the daemon client and lifecycle against the stand-in daemon placed beside them.
if(LARKSPAN_BUILD_BENCH)
  add_executable(larkspan_agent_bench bench/agent/agent_bench.cpp)
  target_link_libraries(larkspan_agent_bench PRIVATE larkspan_agent larkspan_agent_testing larkspan_warnings benchmark::benchmark)
  if(TARGET larkspan_agentd_files)
    add_dependencies(larkspan_agent_bench larkspan_agentd_files)
  endif()
endif()
