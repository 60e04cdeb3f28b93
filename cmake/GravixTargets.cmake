# Small helpers so that adding a source or test file needs no CMake edit.

# gravix_library(NAME DIR [EXCLUDE file...] [LINK lib...])
# A static library from every .cpp in DIR (not recursive), minus EXCLUDE.
function(gravix_library name dir)
  cmake_parse_arguments(ARG "" "" "EXCLUDE;LINK" ${ARGN})
  file(GLOB srcs CONFIGURE_DEPENDS ${dir}/*.cpp)
  foreach(ex IN LISTS ARG_EXCLUDE)
    list(REMOVE_ITEM srcs ${dir}/${ex})
  endforeach()
  if(srcs)
    add_library(${name} STATIC ${srcs})
    target_include_directories(${name} PUBLIC ${PROJECT_SOURCE_DIR})
    target_link_libraries(${name} PUBLIC ${ARG_LINK})
  else()
    # A folder without sources yet still gives a target that carries its
    # include path and dependencies.
    add_library(${name} INTERFACE)
    target_include_directories(${name} INTERFACE ${PROJECT_SOURCE_DIR})
    target_link_libraries(${name} INTERFACE ${ARG_LINK})
  endif()
endfunction()

# gravix_gtest(NAME DIR [LINK lib...] [DEPENDS target...] [LABELS label...])
# One GoogleTest executable from every *_test.cpp in DIR. Each test runs with
# its own registry, event log and service database settings so that nothing
# on the machine leaks in.
function(gravix_gtest name dir)
  cmake_parse_arguments(ARG "" "" "LINK;DEPENDS;LABELS" ${ARGN})
  file(GLOB srcs CONFIGURE_DEPENDS ${dir}/*_test.cpp)
  if(NOT srcs)
    return()
  endif()
  add_executable(${name} ${srcs})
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
