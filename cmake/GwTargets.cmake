# A target's files compile in a few combined units (CMake's unity
# build), so the headers they share are parsed, and their inline functions
# instrumented and emitted, once per unit rather than once per file. A file's
# unit follows from its name alone: adding a file leaves the other files'
# units as they were. Files of one unit share a translation unit, so their
# private helpers (in anonymous namespaces or static) must not share a name.
option(GW_UNITY_LIBRARIES "Compile each library's files in a few combined units" ON)
option(GW_UNITY_TESTS "Compile each test program's files in a few combined units" ON)
# One unit a library: the headers a library's files share, and the inline
# functions they bring, are compiled once instead of once per unit. Building
# every library of the address-sanitizer tree took 711 s of processor time in
# eight units each, 464 s in two and 392 s in one. A change to one file
# recompiles its whole library; a local build may take more units (each
# library's files then spread by their names), but a fresh tree, as test.sh
# makes, takes one.
set(GW_LIBRARY_UNITS 1 CACHE STRING "Combined units each library's files compile in")
function(gw_unity_groups target option units)
  if(NOT ${option})
    return()
  endif()
  set_target_properties(${target} PROPERTIES UNITY_BUILD ON UNITY_BUILD_MODE GROUP)
  # A combined unit includes the other files, which GCC then takes for
  # headers and warns about classes from their anonymous namespaces.
  target_compile_options(${target} PRIVATE -Wno-subobject-linkage)
  foreach(_file IN LISTS ARGN)
    get_filename_component(_fileName ${_file} NAME)
    string(MD5 _hash ${_fileName})
    string(SUBSTRING ${_hash} 0 4 _hash)
    math(EXPR _unit "0x${_hash} % ${units}")
    set_source_files_properties(${_file} TARGET_DIRECTORY ${target} PROPERTIES UNITY_GROUP ${_unit})
  endforeach()
endfunction()

# gw_one_unit(<target>): the target's C++ files, given in the calling folder,
# compile as one unit, as a library's do (the test support, the engine rig
# and the tools: 37 s of processor time instead of 65 s in separate files).
function(gw_one_unit target)
  get_target_property(_src ${target} SOURCES)
  list(FILTER _src INCLUDE REGEX "\\.cpp$")
  gw_unity_groups(${target} GW_UNITY_LIBRARIES 1 ${_src})
endfunction()

# gw_add_library(<name> [RECURSE] [EXCLUDE_DIRS <folders>...] [DEPS <targets>...]
#                [EXCLUDE <files>...])
# A static library from every .cpp/.c/.S in the calling folder, and with
# RECURSE from its sub-folders too (Engine/Effects/Filters ...). EXCLUDE_DIRS
# leaves out sub-folders that hold a target of their own (DorvelUI/program);
# EXCLUDE leaves out files (of the calling folder) that a smaller library of
# its own holds.
function(gw_add_library name)
  cmake_parse_arguments(ARG "RECURSE" "" "DEPS;EXCLUDE_DIRS;EXCLUDE" ${ARGN})
  if(ARG_RECURSE)
    file(GLOB_RECURSE _src CONFIGURE_DEPENDS
      ${CMAKE_CURRENT_SOURCE_DIR}/*.cpp ${CMAKE_CURRENT_SOURCE_DIR}/*.c ${CMAKE_CURRENT_SOURCE_DIR}/*.S)
  else()
    file(GLOB _src CONFIGURE_DEPENDS
      ${CMAKE_CURRENT_SOURCE_DIR}/*.cpp ${CMAKE_CURRENT_SOURCE_DIR}/*.c ${CMAKE_CURRENT_SOURCE_DIR}/*.S)
  endif()
  foreach(_dir IN LISTS ARG_EXCLUDE_DIRS)
    list(FILTER _src EXCLUDE REGEX "^${CMAKE_CURRENT_SOURCE_DIR}/${_dir}/")
  endforeach()
  foreach(_file IN LISTS ARG_EXCLUDE)
    list(REMOVE_ITEM _src ${CMAKE_CURRENT_SOURCE_DIR}/${_file})
  endforeach()
  add_library(${name} STATIC ${_src})
  gw_unity_groups(${name} GW_UNITY_LIBRARIES ${GW_LIBRARY_UNITS} ${_src})
  target_include_directories(${name} PUBLIC ${PROJECT_SOURCE_DIR})
  target_link_libraries(${name} PUBLIC ${ARG_DEPS})
  if(GW_SANITIZE MATCHES "address" AND CMAKE_BUILD_TYPE STREQUAL "Debug")
    target_compile_options(${name} PRIVATE ${GW_SANITIZED_LIBRARY_OPTIONS})
  endif()
  set_property(GLOBAL APPEND PROPERTY GW_LIBRARIES ${name})
endfunction()

# The test code itself goes without address and undefined-behaviour
# instrumentation (the libraries under test keep it, and the runtime still
# checks every allocation): it halves the sanitizer build's largest part.
# Threading tests stay instrumented, since a race needs both sides seen.
set(GW_TEST_CODE_OPTIONS "")
# The instrumented libraries of a Debug address-sanitizer tree compile with
# light optimisation: the tests, which spend most of their time in the
# libraries' instrumented code, end sooner than the quarter more compile time
# it costs the libraries alone (test.sh on 2 cores: 27 minutes of processor
# time instead of 31).
set(GW_SANITIZED_LIBRARY_OPTIONS -O1)
if(GW_SANITIZE MATCHES "address")
  set(GW_TEST_CODE_OPTIONS -fno-sanitize=address,undefined)
endif()

# GoogleTest and the standard headers it brings are most of what a test file
# parses. tests/CMakeLists.txt precompiles them once per tree in gwTestPch,
# with the test code's flags; a precompiled header only serves compiles with
# the same code generation, so test programs compiled otherwise (the
# instrumented threading tests of the address-sanitizer tree) parse them.
option(GW_PCH "Precompile the headers every test program includes" ON)
# A compiler cache hashes the precompiled header as an include but must be
# told not to expect the macros and time stamps inside it.
function(gw_pch_launcher target)
  if(GW_CCACHE)
    set_property(TARGET ${target} PROPERTY CXX_COMPILER_LAUNCHER
      ${CMAKE_COMMAND} -E env CCACHE_SLOPPINESS=pch_defines,time_macros ${GW_CCACHE})
  endif()
endfunction()

# Test files of one unit share a translation unit too: their private
# helpers take names of their own, and a helper several files need lives in
# a support header. A name a file takes in with `using namespace` inside its
# anonymous namespace loses, without a warning, to a unit mate's private
# name of the same spelling.
# gw_add_tests(<name> <folder> [DEPS <targets>...] [LABEL <label>] [ISOLATED]
#              [SHARDS <count>])
# One test program from tests/<folder>/*.cpp, each test registered with CTest.
# ISOLATED keeps a process per test also for whole-program runs (tests that
# share a server or window system and must not see each other's leftovers).
# SHARDS is the number of whole-program shards, 2 unless given: a program
# whose tests take long gets more, so that each shard stays far inside the
# time limit on a loaded machine (each shard is a process of its own, which
# costs a quarter of a second to start under the sanitizers).
function(gw_add_tests name folder)
  cmake_parse_arguments(ARG "ISOLATED" "LABEL;SHARDS" "DEPS" ${ARGN})
  file(GLOB _src CONFIGURE_DEPENDS ${PROJECT_SOURCE_DIR}/tests/${folder}/*.cpp)
  if(NOT _src)
    return()
  endif()
  add_executable(${name} ${_src})
  # One unit a program: the headers a test file includes, and the inline
  # functions and GoogleTest templates they bring, cost a unit several seconds
  # however many files it holds (a program compiled in two units took a fifth
  # more compiler time than in one), and the many programs keep the cores busy.
  gw_unity_groups(${name} GW_UNITY_TESTS 1 ${_src})
  target_link_libraries(${name} PRIVATE ${ARG_DEPS} gwTestSupport GTest::gtest_main GTest::gmock)
  # A test program carries one label (test discovery passes a single one
  # through intact): the given one, else its folder. The umbrella target
  # gw_<label>_tests, where tests/CMakeLists.txt defines one, builds them all.
  set(_label ${folder})
  if(ARG_LABEL)
    set(_label ${ARG_LABEL})
    if(TARGET gw_${_label}_tests)
      add_dependencies(gw_${_label}_tests ${name})
    endif()
  endif()
  if(NOT _label STREQUAL "threads")
    target_compile_options(${name} PRIVATE ${GW_TEST_CODE_OPTIONS})
  endif()
  if(TARGET gwTestPch AND (NOT _label STREQUAL "threads" OR NOT GW_TEST_CODE_OPTIONS))
    target_precompile_headers(${name} REUSE_FROM gwTestPch)
    gw_pch_launcher(${name})
  endif()
  # Real-time tests run as whole programs too: test.sh runs them one at a
  # time with nothing beside them, so a process per test only added start-ups.
  if(GW_WHOLE_PROGRAM_TESTS AND NOT ARG_ISOLATED)
    set(_shards 2)
    if(ARG_SHARDS)
      set(_shards ${ARG_SHARDS})
    endif()
    math(EXPR _last "${_shards} - 1")
    foreach(_i RANGE ${_last})
      add_test(NAME ${name}.shard${_i} COMMAND ${name} --gtest_brief=1
               WORKING_DIRECTORY ${CMAKE_CURRENT_BINARY_DIR})
      set_tests_properties(${name}.shard${_i} PROPERTIES LABELS "${_label}"
        ENVIRONMENT "GTEST_TOTAL_SHARDS=${_shards};GTEST_SHARD_INDEX=${_i}")
    endforeach()
  else()
    gtest_discover_tests(${name}
      WORKING_DIRECTORY ${CMAKE_CURRENT_BINARY_DIR}
      PROPERTIES LABELS "${_label}"
      DISCOVERY_TIMEOUT 60)
  endif()
endfunction()

# gw_add_bench(<name> <sources...> DEPS <targets...>)
function(gw_add_bench name)
  cmake_parse_arguments(ARG "" "" "SOURCES;DEPS" ${ARGN})
  add_executable(${name} ${ARG_SOURCES})
  target_link_libraries(${name} PRIVATE ${ARG_DEPS} benchmark::benchmark benchmark::benchmark_main)
  # A sanitizer tree builds the benchmarks only to see that they build: their
  # own code goes without instrumentation, as the tests' does.
  target_compile_options(${name} PRIVATE ${GW_TEST_CODE_OPTIONS})
  add_dependencies(gwBenchmarks ${name})
endfunction()
