# The project's build vocabulary: every folder CMake file is a few calls of
# these functions. Sources are globbed, so adding a file needs no edit here.

# Warnings and sanitizers for our own targets only.
add_library(lorm_warnings INTERFACE)
# g++ 12 reports false array-bounds and stringop findings through inlined
# memcpy at -O2; they stay warnings, not errors.
target_compile_options(lorm_warnings INTERFACE -Wall -Wextra -Werror -Wno-missing-field-initializers
  $<$<CXX_COMPILER_ID:GNU>:-Wno-error=array-bounds -Wno-error=stringop-overflow -Wno-error=stringop-overread>)
if(LORM_SANITIZE)
  # The sanitized build is the test build: -O1 keeps the sanitizers' reports
  # exact and -g1 keeps file:line in their stack traces, at about half the
  # compile time of -O2 -g. Release builds keep their -O2.
  foreach(lang C CXX)
    foreach(cfg RELWITHDEBINFO RELEASE)
      string(REGEX REPLACE "-O[23s]" "-O1" CMAKE_${lang}_FLAGS_${cfg} "${CMAKE_${lang}_FLAGS_${cfg}}")
      string(REGEX REPLACE "-g( |$)" "-g1\\1" CMAKE_${lang}_FLAGS_${cfg} "${CMAKE_${lang}_FLAGS_${cfg}}")
    endforeach()
  endforeach()
  target_compile_options(lorm_warnings INTERFACE -fsanitize=address,undefined -fno-omit-frame-pointer
                                                 -fno-sanitize-recover=undefined)
  target_link_options(lorm_warnings INTERFACE -fsanitize=address,undefined)
endif()

# Adds every direct child folder of each DIR that holds a CMakeLists.txt.
function(lorm_add_subdirs)
  foreach(dir IN LISTS ARGN)
    if(EXISTS ${CMAKE_CURRENT_SOURCE_DIR}/${dir}/CMakeLists.txt)
      add_subdirectory(${dir})
    endif()
  endforeach()
endfunction()

function(lorm_add_child_dirs)
  file(GLOB children LIST_DIRECTORIES true ${CMAKE_CURRENT_SOURCE_DIR}/*)
  list(SORT children)
  foreach(child IN LISTS children)
    if(IS_DIRECTORY ${child} AND EXISTS ${child}/CMakeLists.txt)
      add_subdirectory(${child})
    endif()
  endforeach()
endfunction()

# lorm_library(NAME DEPS targets...): static library lorm_NAME from the *.cc
# files of the calling folder. Headers are included by their path from src/.
function(lorm_library name)
  cmake_parse_arguments(ARG "" "" "DEPS;SOURCES" ${ARGN})
  file(GLOB srcs CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*.cc)
  list(APPEND srcs ${ARG_SOURCES})
  add_library(lorm_${name} STATIC ${srcs})
  target_include_directories(lorm_${name} PUBLIC ${PROJECT_SOURCE_DIR}/src ${PROJECT_BINARY_DIR}/src)
  target_link_libraries(lorm_${name} PUBLIC ${ARG_DEPS} PRIVATE lorm_warnings)
endfunction()

# lorm_test(NAME DEPS targets...): one GoogleTest binary lorm_NAME_tests from
# the *Test.cc files of the calling folder, registered with CTest.
function(lorm_test name)
  cmake_parse_arguments(ARG "" "TIMEOUT" "DEPS;SOURCES" ${ARGN})
  file(GLOB srcs CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*.cc)
  list(APPEND srcs ${ARG_SOURCES})
  set(bin lorm_${name}_tests)
  add_executable(${bin} ${srcs})
  target_include_directories(${bin} PRIVATE ${PROJECT_SOURCE_DIR}/tests ${PROJECT_SOURCE_DIR}/src)
  target_link_libraries(${bin} PRIVATE ${ARG_DEPS} lorm_test_support GTest::gmock lorm_warnings)
  if(NOT ARG_TIMEOUT)
    set(ARG_TIMEOUT 300)
  endif()
  add_test(NAME ${name} COMMAND ${bin})
  set_tests_properties(${name} PROPERTIES TIMEOUT ${ARG_TIMEOUT}
                       ENVIRONMENT "LORM_BUILD_DIR=${PROJECT_BINARY_DIR};LORM_SOURCE_DIR=${PROJECT_SOURCE_DIR}")
endfunction()

# lorm_binary(NAME DEPS targets... SOURCES files...): an executable.
function(lorm_binary name)
  cmake_parse_arguments(ARG "" "" "DEPS;SOURCES" ${ARGN})
  if(NOT ARG_SOURCES)
    file(GLOB ARG_SOURCES CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*.cc)
  endif()
  add_executable(${name} ${ARG_SOURCES})
  target_link_libraries(${name} PRIVATE ${ARG_DEPS} lorm_warnings)
endfunction()

# lorm_bench(NAME DEPS targets...): a Google Benchmark binary lorm_NAME_bench.
function(lorm_bench name)
  cmake_parse_arguments(ARG "" "" "DEPS;SOURCES" ${ARGN})
  if(NOT ARG_SOURCES)
    file(GLOB ARG_SOURCES CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*.cc)
  endif()
  add_executable(lorm_${name}_bench ${ARG_SOURCES})
  target_include_directories(lorm_${name}_bench PRIVATE ${PROJECT_SOURCE_DIR}/src ${PROJECT_SOURCE_DIR}/bench)
  target_link_libraries(lorm_${name}_bench PRIVATE ${ARG_DEPS} benchmark::benchmark lorm_warnings)
endfunction()
