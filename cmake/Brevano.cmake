# Helpers shared by every folder's CMakeLists.txt.

# brevano_library(<folder> [DEPS targets...]) builds src/<folder>/**/*.cpp
# into brevano_<folder>. Headers are included as "<folder>/<path>.hpp".
function(brevano_library folder)
  cmake_parse_arguments(ARG "" "" "DEPS" ${ARGN})
  file(GLOB_RECURSE sources CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*.cpp)
  set(target brevano_${folder})
  if(sources)
    add_library(${target} STATIC ${sources})
    target_include_directories(${target} PUBLIC ${PROJECT_SOURCE_DIR}/src)
    target_link_libraries(${target} PUBLIC ${ARG_DEPS})
  else()
    add_library(${target} INTERFACE)
    target_include_directories(${target} INTERFACE ${PROJECT_SOURCE_DIR}/src)
    target_link_libraries(${target} INTERFACE ${ARG_DEPS})
  endif()
endfunction()

# brevano_test(<folder> [DEPS targets...]) builds tests/<folder>/*_test.cpp
# into one executable registered with CTest.
function(brevano_test folder)
  cmake_parse_arguments(ARG "" "" "DEPS" ${ARGN})
  file(GLOB sources CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*_test.cpp)
  set(target brevano_${folder}_tests)
  # Only paths.cpp knows the checkout's paths: the other test files compile
  # alike in every checkout, so ccache shares them.
  set(paths ${PROJECT_SOURCE_DIR}/tests/support/paths.cpp)
  add_executable(${target} ${sources} ${paths})
  set_source_files_properties(${paths} PROPERTIES COMPILE_DEFINITIONS
    "BREVANO_TEST_DATA=\"${PROJECT_SOURCE_DIR}/tests/data\";BREVANO_SOURCE_DIR=\"${PROJECT_SOURCE_DIR}\"")
  target_include_directories(${target} PRIVATE ${PROJECT_SOURCE_DIR}/tests)
  target_link_libraries(${target} PRIVATE ${ARG_DEPS} GTest::gtest GTest::gtest_main)
  gtest_discover_tests(${target} DISCOVERY_MODE PRE_TEST
    PROPERTIES TIMEOUT 600)
endfunction()
