# Build conventions shared by every library directory.
#
#   tarvo_library(NAME [DEPS targets...] [SOURCE_DIRS dirs...] [INCLUDE_DIRS dirs...])
#       A static library from <dir>/src/*.c[pp] (or the given SOURCE_DIRS), public headers in
#       <dir>/include (or INCLUDE_DIRS). Unit tests in <dir>/tests/unit/*.cpp become NAME_unit_tests
#       (label "unit"), lab tests in <dir>/tests/lab/*.cpp become NAME_lab_tests (label "lab").
#       Files in <dir>/tests/support/ are compiled into both test programs.
#   tarvo_program(NAME SOURCES... DEPS...)
#       A program; not built in the cross or fuzz builds.
#   tarvo_tests(NAME DIR dir [DEPS targets...])
#       Tests of a target declared otherwise: dir/unit/*.cpp and dir/lab/*.cpp, with dir/support/,
#       as tarvo_library makes them from tests/.

set(TARVO_WARNINGS -Wall -Wextra)
set(TARVO_SANITIZER_FLAGS -fsanitize=address,undefined -fno-omit-frame-pointer -fno-sanitize-recover=undefined)

if(TARVO_SANITIZE)
  add_compile_options(${TARVO_SANITIZER_FLAGS})
  add_link_options(-fsanitize=address,undefined)
endif()
if(TARVO_TSAN)
  add_compile_options(-fsanitize=thread -fno-omit-frame-pointer)
  add_link_options(-fsanitize=thread)
endif()
if(TARVO_FUZZ)
  add_compile_options(-fsanitize=address,undefined,fuzzer-no-link -fno-omit-frame-pointer -fno-sanitize-recover=undefined)
  add_link_options(-fsanitize=address,undefined)
endif()

set(TARVO_BUILD_TESTS ON)
if(TARVO_FUZZ)
  set(TARVO_BUILD_TESTS OFF)
endif()
set(TARVO_BUILD_PROGRAMS ON)
if(TARVO_FUZZ OR TARVO_UNIT_ONLY)
  set(TARVO_BUILD_PROGRAMS OFF)
endif()

if(TARVO_BUILD_TESTS AND NOT TARGET gtest)
  # Built from Debian's googletest sources so that the cross build gets an ARM copy too.
  set(INSTALL_GTEST OFF CACHE BOOL "" FORCE)
  set(BUILD_GMOCK ON CACHE BOOL "" FORCE)
  add_subdirectory(/usr/src/googletest ${CMAKE_BINARY_DIR}/googletest EXCLUDE_FROM_ALL SYSTEM)
  foreach(t gtest gtest_main gmock gmock_main)
    target_compile_options(${t} PRIVATE -w)
  endforeach()
  include(GoogleTest)
endif()

set_property(GLOBAL PROPERTY TARVO_LIBRARIES "")

function(tarvo__add_tests name label)
  tarvo__add_tests_in(${name} ${label} ${CMAKE_CURRENT_SOURCE_DIR}/tests ${ARGN})
endfunction()

function(tarvo__add_tests_in name label base)
  file(GLOB srcs CONFIGURE_DEPENDS ${base}/${label}/*.cpp)
  if(NOT srcs)
    return()
  endif()
  file(GLOB support CONFIGURE_DEPENDS ${base}/support/*.cpp)
  add_executable(${name}_${label}_tests ${srcs} ${support})
  target_compile_options(${name}_${label}_tests PRIVATE ${TARVO_WARNINGS})
  target_include_directories(${name}_${label}_tests PRIVATE ${base}/support)
  target_link_libraries(${name}_${label}_tests PRIVATE ${name} ${ARGN} gmock gtest_main)
  set(fixture "")
  set(timeout 300)
  if(label STREQUAL "lab")
    set(fixture FIXTURES_REQUIRED testlab)  # testlab_leftovers checks after them
    # Above the longest lab run's own limit (900 s): a stalled lab test then fails with its output
    # and tears its lab down instead of being killed by CTest with its namespaces left behind.
    set(timeout 960)
  endif()
  if(CMAKE_CROSSCOMPILING)
    # qemu-user cannot run death tests or deliver signals to threads reliably; such tests skip.
    list(APPEND fixture ENVIRONMENT TARVO_EMULATED=1)
  endif()
  # Listing the tests is bounded generously: under load or qemu-arm it can take longer than 5 s.
  gtest_discover_tests(${name}_${label}_tests
    DISCOVERY_MODE PRE_TEST
    DISCOVERY_TIMEOUT 60
    PROPERTIES LABELS ${label} TIMEOUT ${timeout} ${fixture}
    WORKING_DIRECTORY ${CMAKE_CURRENT_SOURCE_DIR})
endfunction()

function(tarvo_library name)
  cmake_parse_arguments(ARG "" "" "DEPS;SOURCE_DIRS;INCLUDE_DIRS;TEST_DEPS" ${ARGN})
  if(NOT ARG_SOURCE_DIRS)
    set(ARG_SOURCE_DIRS src)
  endif()
  if(NOT ARG_INCLUDE_DIRS)
    set(ARG_INCLUDE_DIRS include)
  endif()
  set(srcs "")
  foreach(d IN LISTS ARG_SOURCE_DIRS)
    file(GLOB s CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/${d}/*.cpp ${CMAKE_CURRENT_SOURCE_DIR}/${d}/*.c)
    list(APPEND srcs ${s})
  endforeach()
  if(srcs)
    add_library(${name} STATIC ${srcs})
    set(scope PUBLIC)
    target_compile_options(${name} PRIVATE ${TARVO_WARNINGS})
  else()
    add_library(${name} INTERFACE)
    set(scope INTERFACE)
  endif()
  foreach(d IN LISTS ARG_INCLUDE_DIRS)
    target_include_directories(${name} ${scope} ${CMAKE_CURRENT_SOURCE_DIR}/${d})
  endforeach()
  if(ARG_DEPS)
    target_link_libraries(${name} ${scope} ${ARG_DEPS})
  endif()
  set_property(GLOBAL APPEND PROPERTY TARVO_LIBRARIES ${name})
  if(TARVO_BUILD_TESTS)
    tarvo__add_tests(${name} unit ${ARG_TEST_DEPS})
    if(NOT TARVO_UNIT_ONLY)
      tarvo__add_tests(${name} lab ${ARG_TEST_DEPS})
    endif()
  endif()
endfunction()

function(tarvo_program name)
  cmake_parse_arguments(ARG "" "" "SOURCES;DEPS" ${ARGN})
  if(NOT TARVO_BUILD_PROGRAMS)
    return()
  endif()
  add_executable(${name} ${ARG_SOURCES})
  target_compile_options(${name} PRIVATE ${TARVO_WARNINGS})
  target_link_libraries(${name} PRIVATE ${ARG_DEPS})
endfunction()

function(tarvo_tests name)
  cmake_parse_arguments(ARG "" "DIR" "DEPS" ${ARGN})
  if(NOT TARVO_BUILD_TESTS)
    return()
  endif()
  tarvo__add_tests_in(${name} unit ${CMAKE_CURRENT_SOURCE_DIR}/${ARG_DIR} ${ARG_DEPS})
  if(NOT TARVO_UNIT_ONLY)
    tarvo__add_tests_in(${name} lab ${CMAKE_CURRENT_SOURCE_DIR}/${ARG_DIR} ${ARG_DEPS})
  endif()
endfunction()

# The cross compiler prints nothing for clean code: a flood of notes would bury a real warning.
if(CMAKE_CROSSCOMPILING AND TARVO_BUILD_TESTS)
  list(JOIN TARVO_WARNINGS " " tarvo__warnings)
  add_test(NAME cross_compiler_prints_nothing
    COMMAND ${CMAKE_COMMAND} -DCOMPILER=${CMAKE_CXX_COMPILER}
      "-DFLAGS=${CMAKE_CXX_FLAGS} -std=c++20 -O0 ${tarvo__warnings}"
      -DSOURCE=${CMAKE_SOURCE_DIR}/cmake/tests/abi_note.cpp -DOUTPUT=${CMAKE_BINARY_DIR}/abi_note.o
      -P ${CMAKE_SOURCE_DIR}/cmake/tests/compile_notes.cmake)
  set_tests_properties(cross_compiler_prints_nothing PROPERTIES LABELS unit TIMEOUT 120)
endif()
