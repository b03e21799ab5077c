# The project's build vocabulary: every folder CMake file is a few calls of
# these functions. Sources are globbed, so adding a file needs no edit here.

# Warnings and sanitizers for our own targets only. AddressSanitizer checks
# every target; UndefinedBehaviorSanitizer checks the product's code (the
# libraries under src/ and the tools built with them) and not the tests' and
# the stand-in cluster's, where its checks would cost some 40% of the build
# and guard only the tests themselves (lorm_ubsan).
add_library(lorm_warnings INTERFACE)
add_library(lorm_ubsan INTERFACE)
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
  target_compile_options(lorm_warnings INTERFACE -fsanitize=address -fno-omit-frame-pointer)
  target_compile_options(lorm_ubsan INTERFACE -fsanitize=undefined -fno-sanitize-recover=undefined)
  target_link_options(lorm_warnings INTERFACE -fsanitize=address,undefined)
endif()
# The sanitized binaries are some 200 MB each and there are about sixty: lld
# links them at half the CPU of GNU ld, and the others faster too.
include(CheckLinkerFlag)
check_linker_flag(CXX -fuse-ld=lld LORM_HAVE_LLD)
if(LORM_HAVE_LLD)
  target_link_options(lorm_warnings INTERFACE -fuse-ld=lld)
endif()

# Unity build: every unit pays several seconds for the headers it parses
# (the standard library, fmt, GoogleTest, gRPC) before its own code, so the
# folder's files are compiled a few to a unit, in every configuration and in
# the same units, so that what one build compiles the others compile too.
# Our own grouping rather than CMake's UNITY_BUILD: CMake's units name their
# files by absolute path, which a clone in another folder would never find in
# the compiler cache; ours include them by a path relative to the unit. A file
# that must compile alone (a heavy one, or one with compile flags of its own)
# is marked with the source property SKIP_UNITY_BUILD_INCLUSION before its
# target is made; scripts/include-check compiles each file on its own, as
# -DLORM_UNITY=OFF does.
#
# Which unit a file joins depends on its own name only: the MD5 of the file
# name, taken modulo the target's unit count (UNITS n in the folder's call,
# one unit when the folder gives none). So adding, removing or renaming a
# file never moves another file to another unit, and a unit's object stays
# in the compiler cache unless one of its own files changed. The hash spreads
# the files unevenly (a unit of a four-unit target holds about a quarter of
# them, give or take a few); a folder whose units have grown too large gets a
# larger UNITS, a deliberate change that regroups that folder once.
#
# The files of a unit share one translation unit and so their file-local
# names (one anonymous namespace for all of them). One rule keeps them apart:
# a file whose file-local names could meet another file's keeps them in a
# namespace named after the file, in snake case (JsonView.cc: json_view,
# ClusterStateTest.cc: cluster_state_test), around its anonymous namespace;
# the code of the file refers to them qualified (json_view::kMaxDigits), and
# a test file puts its tests inside too. A short name that any file might
# use (Digits, ReadFile, kPoll, Start) is such a name, and so is one the
# build reports as defined twice. Names are never made distinct by a
# prefix of the file's name, nor by a namespace of another name.
option(LORM_UNITY "Compile each folder's files a few to a translation unit" ON)

# Writes the units of `target` in `unit_dir` (`stem`_N.cc, N the unit's
# number) from the files `members`, placing each by its name among `units`
# units, and adds them to the target. The units include their files by a
# path relative to `unit_dir`.
function(lorm_unity_units target unit_dir stem units)
  set(members ${ARGN})
  foreach(abs IN LISTS members)
    cmake_path(GET abs FILENAME name)
    string(MD5 digest "${name}")
    string(SUBSTRING "${digest}" 0 7 head)
    math(EXPR unit_no "0x${head} % ${units}")
    file(RELATIVE_PATH rel ${unit_dir} ${abs})
    string(APPEND unit_text_${unit_no} "#include \"${rel}\"\n")
  endforeach()
  math(EXPR last "${units} - 1")
  foreach(unit_no RANGE ${last})
    if(NOT DEFINED unit_text_${unit_no})
      continue()
    endif()
    file(CONFIGURE OUTPUT ${unit_dir}/${stem}_${unit_no}.cc CONTENT "${unit_text_${unit_no}}")
    target_sources(${target} PRIVATE ${unit_dir}/${stem}_${unit_no}.cc)
  endforeach()
  set_source_files_properties(${members} PROPERTIES HEADER_FILE_ONLY ON)
endfunction()

# lorm_unity(target [UNITS n]): compiles the target's *.cc files of the
# calling folder in n units (1 without UNITS), placed as above.
function(lorm_unity target)
  cmake_parse_arguments(ARG "" "UNITS" "" ${ARGN})
  if(NOT LORM_UNITY)
    return()
  endif()
  if(NOT ARG_UNITS)
    set(ARG_UNITS 1)
  endif()
  get_target_property(srcs ${target} SOURCES)
  set(members)
  foreach(src IN LISTS srcs)
    cmake_path(ABSOLUTE_PATH src BASE_DIRECTORY ${CMAKE_CURRENT_SOURCE_DIR} NORMALIZE OUTPUT_VARIABLE abs)
    cmake_path(GET abs PARENT_PATH dir)
    if(NOT abs MATCHES "\\.cc$" OR NOT dir STREQUAL CMAKE_CURRENT_SOURCE_DIR)
      continue()
    endif()
    get_source_file_property(skip ${abs} SKIP_UNITY_BUILD_INCLUSION)
    get_source_file_property(defs ${abs} COMPILE_DEFINITIONS)
    get_source_file_property(opts ${abs} COMPILE_OPTIONS)
    if(skip OR defs OR opts)
      continue()
    endif()
    list(APPEND members ${abs})
  endforeach()
  list(LENGTH members total)
  if(total LESS 2)
    return()
  endif()
  lorm_unity_units(${target} ${CMAKE_CURRENT_BINARY_DIR}/${target}.unity unit ${ARG_UNITS} ${members})
endfunction()

# The product's targets get the undefined-behaviour checks; a folder of test
# code (the stand-in cluster) sets LORM_TEST_CODE before making its targets.
function(lorm_product_code target)
  if(NOT LORM_TEST_CODE)
    target_link_libraries(${target} PRIVATE lorm_ubsan)
  endif()
endfunction()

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
  cmake_parse_arguments(ARG "" "UNITS" "DEPS;SOURCES" ${ARGN})
  file(GLOB srcs CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*.cc)
  list(APPEND srcs ${ARG_SOURCES})
  add_library(lorm_${name} STATIC ${srcs})
  target_include_directories(lorm_${name} PUBLIC ${PROJECT_SOURCE_DIR}/src ${PROJECT_BINARY_DIR}/src)
  target_link_libraries(lorm_${name} PUBLIC ${ARG_DEPS} PRIVATE lorm_warnings)
  lorm_product_code(lorm_${name})
  lorm_unity(lorm_${name} UNITS ${ARG_UNITS})
endfunction()

# lorm_test(NAME DEPS targets...): one GoogleTest binary lorm_NAME_tests from
# the *Test.cc files of the calling folder, registered with CTest. SHARDS n
# registers it as n CTest entries NAME_0 ... that each run every n-th test,
# so a long binary's tests run side by side under ctest -j and each entry's
# TIMEOUT bounds a part of it.
function(lorm_test name)
  cmake_parse_arguments(ARG "" "TIMEOUT;SHARDS;UNITS" "DEPS;SOURCES" ${ARGN})
  file(GLOB srcs CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*.cc)
  list(APPEND srcs ${ARG_SOURCES})
  set(bin lorm_${name}_tests)
  add_executable(${bin} ${srcs})
  target_include_directories(${bin} PRIVATE ${PROJECT_SOURCE_DIR}/tests ${PROJECT_SOURCE_DIR}/src)
  target_link_libraries(${bin} PRIVATE ${ARG_DEPS} lorm_test_support GTest::gmock lorm_warnings)
  lorm_unity(${bin} UNITS ${ARG_UNITS})
  if(NOT ARG_TIMEOUT)
    set(ARG_TIMEOUT 300)
  endif()
  set(test_env "LORM_BUILD_DIR=${PROJECT_BINARY_DIR};LORM_SOURCE_DIR=${PROJECT_SOURCE_DIR}")
  # An entry none of whose tests ran (all skipped) shows as skipped, not as
  # passed: the test main then exits with 77. One whose tests all failed
  # fails. The test script lists every skipped test with its reason.
  set(skip_code 77)
  if(NOT ARG_SHARDS OR ARG_SHARDS LESS 2)
    add_test(NAME ${name} COMMAND ${bin})
    set_tests_properties(${name} PROPERTIES TIMEOUT ${ARG_TIMEOUT} ENVIRONMENT "${test_env}"
                         SKIP_RETURN_CODE ${skip_code})
    return()
  endif()
  math(EXPR last "${ARG_SHARDS} - 1")
  foreach(shard RANGE ${last})
    add_test(NAME ${name}_${shard} COMMAND ${bin})
    set_tests_properties(${name}_${shard} PROPERTIES TIMEOUT ${ARG_TIMEOUT}
                         ENVIRONMENT "${test_env};GTEST_TOTAL_SHARDS=${ARG_SHARDS};GTEST_SHARD_INDEX=${shard}"
                         SKIP_RETURN_CODE ${skip_code})
  endforeach()
endfunction()

# lorm_binary(NAME DEPS targets... SOURCES files...): an executable.
function(lorm_binary name)
  cmake_parse_arguments(ARG "" "UNITS" "DEPS;SOURCES" ${ARGN})
  if(NOT ARG_SOURCES)
    file(GLOB ARG_SOURCES CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*.cc)
  endif()
  add_executable(${name} ${ARG_SOURCES})
  target_link_libraries(${name} PRIVATE ${ARG_DEPS} lorm_warnings)
  lorm_product_code(${name})
  lorm_unity(${name} UNITS ${ARG_UNITS})
endfunction()

# lorm_bench(NAME DEPS targets...): a Google Benchmark binary lorm_NAME_bench.
function(lorm_bench name)
  cmake_parse_arguments(ARG "" "UNITS" "DEPS;SOURCES" ${ARGN})
  if(NOT ARG_SOURCES)
    file(GLOB ARG_SOURCES CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*.cc)
  endif()
  add_executable(lorm_${name}_bench ${ARG_SOURCES})
  target_include_directories(lorm_${name}_bench PRIVATE ${PROJECT_SOURCE_DIR}/src ${PROJECT_SOURCE_DIR}/bench)
  target_link_libraries(lorm_${name}_bench PRIVATE ${ARG_DEPS} benchmark::benchmark lorm_warnings)
  lorm_unity(lorm_${name}_bench UNITS ${ARG_UNITS})
endfunction()
