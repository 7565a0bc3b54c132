# The stand-in of the local agent daemon goes into "cli" beside the executables, where the daemon
# lifecycle looks for it first. The build-time fallback resolves to "bin" beside the source's
# agentd/lib, i.e. agentd/bin/larkspan-agentd.mjs, which runs the source tree's daemon.
add_custom_target(larkspan_agentd_files ALL
  COMMAND ${CMAKE_COMMAND} -E copy_directory ${CMAKE_SOURCE_DIR}/agentd ${CMAKE_BINARY_DIR}/cli
  COMMENT "Placing the agent daemon beside the executable"
  VERBATIM)
add_dependencies(larkspan larkspan_agentd_files)
foreach(test_target IN LISTS LARKSPAN_TEST_TARGETS)
  add_dependencies(${test_target} larkspan_agentd_files)
endforeach()

set_property(SOURCE ${CMAKE_SOURCE_DIR}/agent/src/lifecycle.cpp APPEND PROPERTY
  COMPILE_DEFINITIONS LARKSPAN_AGENTD_BUILD_DIR="${CMAKE_SOURCE_DIR}/agentd/lib")

# The process keeper the daemon starts for each managed process: plain C on libc, so that one costs a
# megabyte or two, placed in "cli/bin" beside the daemon's files, where the daemon looks for it.
add_executable(larkspan_process_keeper agentd/keeper/keeper.c agentd/keeper/sha256.c)
set_target_properties(larkspan_process_keeper PROPERTIES
  OUTPUT_NAME larkspan-process-keeper
  RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/cli/bin
  C_STANDARD 17
  C_EXTENSIONS ON)
target_link_libraries(larkspan_process_keeper PRIVATE larkspan_warnings)
add_dependencies(larkspan_agentd_files larkspan_process_keeper)
