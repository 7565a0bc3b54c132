# The compiled-in context and the embedded asset table, generated at build time by our own tools from
# config/ and the exported web interface, into the build folder, as constant tables (no code).

# Hosts and addresses the permission table and the configuration name. Defaults for the maker's hosts;
# override them per build with -D.
set(LARKSPAN_DEV_LAN_ADDRESS_1 "192.168.1.10" CACHE STRING "First private-network address of the development web server")
set(LARKSPAN_DEV_LAN_ADDRESS_2 "10.0.0.10" CACHE STRING "Second private-network address of the development web server")
set(LARKSPAN_DEV_WEB_HOST "dev.larkspan.quelvarin.com" CACHE STRING "Development web host (HTTPS)")
set(LARKSPAN_PROD_WEB_HOST "larkspan.quelvarin.com" CACHE STRING "Production web host (HTTPS)")
set(LARKSPAN_DEV_API_HOST "api-dev.larkspan.quelvarin.com" CACHE STRING "Development API host (HTTPS)")
set(LARKSPAN_PROD_API_HOST "api.larkspan.quelvarin.com" CACHE STRING "Production API host (HTTPS)")
set(LARKSPAN_ASSET_QUALITY 11 CACHE STRING "Brotli quality (0-11) of the embedded assets")

if(NOT EXISTS "${LARKSPAN_WEB_OUT}/index.html")
  message(FATAL_ERROR
    "The exported web interface is missing: ${LARKSPAN_WEB_OUT}/index.html does not exist.\n"
    "Run `npm run build` in web/ first, or point LARKSPAN_WEB_OUT at an export.")
endif()

pkg_check_modules(GDK_PIXBUF REQUIRED IMPORTED_TARGET gdk-pixbuf-2.0)

# The generators' logic, shared by the generator programs and the unit tests.
file(GLOB LARKSPAN_TOOLS_SOURCES CONFIGURE_DEPENDS ${CMAKE_SOURCE_DIR}/tools/*.cpp)
list(FILTER LARKSPAN_TOOLS_SOURCES EXCLUDE REGEX "(_test|_main)\\.cpp$")
add_library(larkspan_tools STATIC ${LARKSPAN_TOOLS_SOURCES})
# The generators read the shell's context records only; they link none of its code.
target_include_directories(larkspan_tools PUBLIC ${CMAKE_SOURCE_DIR}/tools ${CMAKE_SOURCE_DIR}/appshell/include)
target_link_libraries(larkspan_tools
  PUBLIC nlohmann_json::nlohmann_json PkgConfig::GDK_PIXBUF PkgConfig::BROTLI
  PRIVATE larkspan_warnings)

add_executable(larkspan_gen_context ${CMAKE_SOURCE_DIR}/tools/gen_context_main.cpp)
target_link_libraries(larkspan_gen_context PRIVATE larkspan_tools larkspan_warnings)
add_executable(larkspan_gen_assets ${CMAKE_SOURCE_DIR}/tools/gen_assets_main.cpp)
target_link_libraries(larkspan_gen_assets PRIVATE larkspan_tools larkspan_warnings)

set(LARKSPAN_GENERATED_DIR ${CMAKE_BINARY_DIR}/generated)

# The default window icon comes from the interface's 32 x 32 logo; a placeholder of ours stands in until
# the web project has one.
set(LARKSPAN_WINDOW_ICON "${CMAKE_SOURCE_DIR}/web/public/logo/larkspan-logo-32x32.png")
if(NOT EXISTS "${LARKSPAN_WINDOW_ICON}")
  set(LARKSPAN_WINDOW_ICON "${CMAKE_SOURCE_DIR}/config/icons/32x32.png")
endif()

file(RELATIVE_PATH LARKSPAN_FRONTEND_DIST "${CMAKE_SOURCE_DIR}" "${LARKSPAN_WEB_OUT}")
file(GLOB LARKSPAN_CONFIG_FILES CONFIGURE_DEPENDS ${CMAKE_SOURCE_DIR}/config/*.json)
add_custom_command(
  OUTPUT ${LARKSPAN_GENERATED_DIR}/context_generated.cpp
  COMMAND larkspan_gen_context
    --config ${CMAKE_SOURCE_DIR}/config
    --icon ${LARKSPAN_WINDOW_ICON}
    --project-version ${PROJECT_VERSION}
    --out ${LARKSPAN_GENERATED_DIR}/context_generated.cpp
    --set LARKSPAN_DEV_LAN_ADDRESS_1=${LARKSPAN_DEV_LAN_ADDRESS_1}
    --set LARKSPAN_DEV_LAN_ADDRESS_2=${LARKSPAN_DEV_LAN_ADDRESS_2}
    --set LARKSPAN_DEV_WEB_HOST=${LARKSPAN_DEV_WEB_HOST}
    --set LARKSPAN_PROD_WEB_HOST=${LARKSPAN_PROD_WEB_HOST}
    --set LARKSPAN_DEV_API_HOST=${LARKSPAN_DEV_API_HOST}
    --set LARKSPAN_PROD_API_HOST=${LARKSPAN_PROD_API_HOST}
    --set LARKSPAN_FRONTEND_DIST=${LARKSPAN_FRONTEND_DIST}
  DEPENDS larkspan_gen_context ${LARKSPAN_CONFIG_FILES} ${LARKSPAN_WINDOW_ICON}
  COMMENT "Generating the compiled-in context"
  VERBATIM)

file(GLOB_RECURSE LARKSPAN_WEB_OUT_FILES CONFIGURE_DEPENDS "${LARKSPAN_WEB_OUT}/*")
add_custom_command(
  OUTPUT ${LARKSPAN_GENERATED_DIR}/assets_generated.cpp ${LARKSPAN_GENERATED_DIR}/assets.bin
  COMMAND larkspan_gen_assets
    --root ${LARKSPAN_WEB_OUT}
    --quality ${LARKSPAN_ASSET_QUALITY}
    --out-source ${LARKSPAN_GENERATED_DIR}/assets_generated.cpp
    --out-data ${LARKSPAN_GENERATED_DIR}/assets.bin
  DEPENDS larkspan_gen_assets ${LARKSPAN_WEB_OUT_FILES}
  COMMENT "Packing the exported web interface"
  VERBATIM)

# The compiled-in context and assets of this program; the shell reads them through appshell/context.hpp.
add_library(larkspan_generated STATIC
  ${LARKSPAN_GENERATED_DIR}/context_generated.cpp
  ${LARKSPAN_GENERATED_DIR}/assets_generated.cpp)
target_link_libraries(larkspan_generated PUBLIC larkspan_appshell)
target_link_libraries(larkspan_app PUBLIC larkspan_generated)
# The asset source pulls its data in with .incbin, which the compiler's dependency scan cannot see.
set_source_files_properties(${LARKSPAN_GENERATED_DIR}/assets_generated.cpp PROPERTIES
  OBJECT_DEPENDS ${LARKSPAN_GENERATED_DIR}/assets.bin)

if(LARKSPAN_BUILD_TESTS)
  target_compile_definitions(larkspan_test_support INTERFACE
    LARKSPAN_WEB_OUT_DIR="${LARKSPAN_WEB_OUT}"
    LARKSPAN_DEV_LAN_ADDRESS_1="${LARKSPAN_DEV_LAN_ADDRESS_1}"
    LARKSPAN_DEV_LAN_ADDRESS_2="${LARKSPAN_DEV_LAN_ADDRESS_2}"
    LARKSPAN_DEV_WEB_HOST="${LARKSPAN_DEV_WEB_HOST}"
    LARKSPAN_PROD_WEB_HOST="${LARKSPAN_PROD_WEB_HOST}"
    LARKSPAN_DEV_API_HOST="${LARKSPAN_DEV_API_HOST}"
    LARKSPAN_PROD_API_HOST="${LARKSPAN_PROD_API_HOST}"
    LARKSPAN_FRONTEND_DIST="${LARKSPAN_FRONTEND_DIST}"
    LARKSPAN_WINDOW_ICON="${LARKSPAN_WINDOW_ICON}")
  # The shell's tests pack assets with the generators' code and read the generated context.
  larkspan_add_tests(larkspan_appshell_tests FOLDERS appshell/src
                     LINK larkspan_appshell larkspan_appshell_testing larkspan_generated larkspan_tools)
  larkspan_add_tests(larkspan_tools_tests FOLDERS tools LINK larkspan_tools larkspan_generated)
endif()
