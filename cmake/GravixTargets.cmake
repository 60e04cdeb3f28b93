# Small helpers for the project's libraries and test programs. Every source
# is named: a file that goes missing fails the configure step instead of
# quietly leaving a target out.

# gravix_library(NAME SOURCES file... [LINK lib...])
# A static library from the named sources (relative to the calling folder);
# its users include project headers as "folder/file.h".
function(gravix_library name)
  cmake_parse_arguments(ARG "" "" "SOURCES;LINK" ${ARGN})
  if(NOT ARG_SOURCES)
    message(FATAL_ERROR "gravix_library(${name}): no SOURCES")
  endif()
  add_library(${name} STATIC ${ARG_SOURCES})
  target_include_directories(${name} PUBLIC ${PROJECT_SOURCE_DIR})
  target_link_libraries(${name} PUBLIC ${ARG_LINK})
endfunction()

# gravix_gtest(NAME SOURCES file... [LINK lib...] [DEPENDS target...] [LABELS label...])
# One GoogleTest executable from the named test sources. Each test runs with
# its own registry, event log and service database settings so that nothing
# on the machine leaks in.
function(gravix_gtest name)
  cmake_parse_arguments(ARG "" "" "SOURCES;LINK;DEPENDS;LABELS" ${ARGN})
  if(NOT ARG_SOURCES)
    message(FATAL_ERROR "gravix_gtest(${name}): no SOURCES")
  endif()
  add_executable(${name} ${ARG_SOURCES})
  target_link_libraries(${name} PRIVATE ${ARG_LINK} GTest::gtest GTest::gmock GTest::gtest_main)
  target_compile_definitions(${name} PRIVATE
    GRAVIX_BIN_DIR="${CMAKE_BINARY_DIR}/bin"
    GRAVIX_SOURCE_DIR="${PROJECT_SOURCE_DIR}"
    GRAVIX_TEST_DATA_DIR="${PROJECT_SOURCE_DIR}/tests/data")
  if(ARG_DEPENDS)
    add_dependencies(${name} ${ARG_DEPENDS})
  endif()
  gtest_discover_tests(${name}
    DISCOVERY_TIMEOUT 60
    PROPERTIES
      LABELS "${ARG_LABELS}"
      TIMEOUT 300
      ENVIRONMENT "GRAVIX_REGISTRY=${CMAKE_BINARY_DIR}/test-env/no-registry.reg;GRAVIX_EVENT_LOG=${CMAKE_BINARY_DIR}/test-env/events.log;GRAVIX_SCM_ROOT=${CMAKE_BINARY_DIR}/test-env/scm")
endfunction()
