# Shared build settings and the helpers every folder uses.

set(BREVORA_WARNINGS -Wall -Wextra -Wno-unused-parameter -Wno-missing-field-initializers)
# GCC 12 reports false -Wrestrict overlaps inside std::string concatenation
# (operator+ on a literal and a temporary); the warning is not actionable.
if(CMAKE_CXX_COMPILER_ID STREQUAL "GNU")
  list(APPEND BREVORA_WARNINGS -Wno-restrict)
endif()
# Under the sanitizers GCC's flow analysis reports uninitialized members
# inside the standard library (std::function in std::regex) that are not.
if(BREVORA_SANITIZE AND CMAKE_CXX_COMPILER_ID STREQUAL "GNU")
  list(APPEND BREVORA_WARNINGS -Wno-maybe-uninitialized)
endif()
if(BREVORA_WERROR)
  list(APPEND BREVORA_WARNINGS -Werror)
endif()

# Sanitizer and fuzz builds stop at the first report: an undefined-behaviour
# finding that only prints lets a run (and a fuzz target) go on as if it passed.
if(BREVORA_SANITIZE)
  add_compile_options(-fsanitize=address,undefined -fno-omit-frame-pointer -fno-sanitize-recover=all)
  add_link_options(-fsanitize=address,undefined -fno-sanitize-recover=all)
endif()

if(BREVORA_FUZZ)
  # Every library gets coverage instrumentation; only fuzz targets link the driver.
  add_compile_options(-fsanitize=fuzzer-no-link,address,undefined -fno-omit-frame-pointer
                      -fno-sanitize-recover=all)
  add_link_options(-fsanitize=address,undefined -fno-sanitize-recover=all)
endif()

# brevora_library(<target> [DEPS <targets and libraries>...])
# A static library of every .cpp in the calling folder. Headers are included
# as "folder/Header.h" from src/ or platform/.
function(brevora_library target)
  cmake_parse_arguments(ARG "" "" "DEPS" ${ARGN})
  file(GLOB srcs CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*.cpp ${CMAKE_CURRENT_SOURCE_DIR}/*.c)
  if(NOT srcs)
    add_library(${target} INTERFACE)
    target_include_directories(${target} INTERFACE ${PROJECT_SOURCE_DIR}/src ${PROJECT_SOURCE_DIR}/platform)
    target_link_libraries(${target} INTERFACE ${ARG_DEPS})
    return()
  endif()
  add_library(${target} STATIC ${srcs})
  target_include_directories(${target} PUBLIC ${PROJECT_SOURCE_DIR}/src ${PROJECT_SOURCE_DIR}/platform)
  target_compile_options(${target} PRIVATE ${BREVORA_WARNINGS})
  target_link_libraries(${target} PUBLIC ${ARG_DEPS})
endfunction()

# brevora_test(<name> [DEPS ...])
# One GoogleTest program of every .cpp in the calling tests folder. Tests run
# with the source tree's resources and a private HOME so preferences and logs
# never touch the user's own.
function(brevora_test name)
  cmake_parse_arguments(ARG "" "" "DEPS" ${ARGN})
  file(GLOB srcs CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*.cpp)
  if(NOT srcs)
    return()
  endif()
  add_executable(${name} ${srcs})
  target_compile_options(${name} PRIVATE ${BREVORA_WARNINGS})
  target_include_directories(${name} PRIVATE ${PROJECT_SOURCE_DIR}/tests)
  target_link_libraries(${name} PRIVATE ${ARG_DEPS} GTest::gmock GTest::gtest_main)
  target_compile_definitions(${name} PRIVATE
    BREVORA_SOURCE_DIR="${PROJECT_SOURCE_DIR}"
    BREVORA_TEST_DIR="${CMAKE_CURRENT_SOURCE_DIR}"
    BREVORA_BINARY_DIR="${PROJECT_BINARY_DIR}")
  set(home ${CMAKE_CURRENT_BINARY_DIR}/home)
  set(env "BREVORA_RESOURCES=${PROJECT_SOURCE_DIR}/resources;HOME=${home};XDG_CONFIG_HOME=${home}/.config;XDG_DOCUMENTS_DIR=${home}/Documents;BREVORA_BIN=${PROJECT_BINARY_DIR}/app/brevora")
  if(BREVORA_SANITIZE)
    # Leak detection with the suppressions, quietly: the program's standard
    # error is compared by the tests.
    list(APPEND env "LSAN_OPTIONS=suppressions=${PROJECT_SOURCE_DIR}/cmake/leak-suppressions.txt:print_suppressions=0")
  endif()
  gtest_discover_tests(${name}
    WORKING_DIRECTORY ${CMAKE_CURRENT_BINARY_DIR}
    DISCOVERY_TIMEOUT 60)
  # The environment is set on the discovered tests by a script ctest reads
  # after the list of tests: gtest_discover_tests hands PROPERTIES on as a
  # flat list, which turns every variable after the first into a property
  # name (the tests would run with the user's own HOME).
  set(env_script ${CMAKE_CURRENT_BINARY_DIR}/${name}_environment.cmake)
  file(WRITE ${env_script}
    "foreach(test IN LISTS ${name}_TESTS)\n"
    "  set_tests_properties(\"\${test}\" PROPERTIES ENVIRONMENT [==[${env}]==])\n"
    "endforeach()\n")
  set_property(DIRECTORY APPEND PROPERTY TEST_INCLUDE_FILES ${env_script})
endfunction()

# brevora_fuzz(<name> <source> [DEPS ...])
function(brevora_fuzz name source)
  cmake_parse_arguments(ARG "" "" "DEPS" ${ARGN})
  add_executable(${name} ${source})
  target_link_libraries(${name} PRIVATE ${ARG_DEPS})
  target_link_options(${name} PRIVATE -fsanitize=fuzzer)
endfunction()
