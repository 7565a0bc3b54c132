# End-to-end tests of the real program: every tests/e2e/native/*.test.mjs runs under node --test, each
# starting its own Xvfb, session bus and WebKitWebDriver (see tests/e2e/native/harness.mjs).
find_program(LARKSPAN_NODE node)
if(LARKSPAN_NODE AND LARKSPAN_BUILD_TESTS)
  file(GLOB LARKSPAN_E2E_NATIVE_TESTS CONFIGURE_DEPENDS ${CMAKE_SOURCE_DIR}/tests/e2e/native/*.test.mjs)
  foreach(test_file IN LISTS LARKSPAN_E2E_NATIVE_TESTS)
    get_filename_component(test_name ${test_file} NAME_WE)
    # Each on a loopback of its own: some start the service stand-in on its fixed port, and the
    # interface's pages react to a service that answers. Where no namespace can be made, the wrapper runs
    # them one at a time. Each holds two slots of `ctest -j`: a window, its web processes and a driver.
    add_test(NAME e2e_native_${test_name}
             COMMAND ${CMAKE_SOURCE_DIR}/scripts/own-loopback.sh ${LARKSPAN_NODE} --test --test-reporter=spec ${test_file}
             WORKING_DIRECTORY ${CMAKE_SOURCE_DIR}/tests/e2e/native)
    set_tests_properties(e2e_native_${test_name} PROPERTIES
      LABELS e2e
      PROCESSORS 2
      TIMEOUT 300
      ENVIRONMENT "LARKSPAN_BINARY=$<TARGET_FILE:larkspan>;NO_AT_BRIDGE=1;WEBKIT_DISABLE_COMPOSITING_MODE=1")
  endforeach()
endif()
