# ostrel_gtest(NAME name LABEL label SOURCES ... LIBS ...)
# Builds one GoogleTest program and registers it with CTest under the given label. Every program
# gets the shared test helpers of tests/support (testsupport_core).
function(ostrel_gtest)
  cmake_parse_arguments(T "" "NAME;LABEL;TIMEOUT" "SOURCES;LIBS" ${ARGN})
  add_executable(${T_NAME} ${T_SOURCES})
  target_link_libraries(${T_NAME} PRIVATE ${T_LIBS} testsupport_core GTest::gtest GTest::gtest_main
    GTest::gmock)
  add_test(NAME ${T_NAME} COMMAND ${T_NAME})
  if(NOT T_TIMEOUT)
    set(T_TIMEOUT 300)
  endif()
  set_tests_properties(${T_NAME} PROPERTIES LABELS ${T_LABEL} TIMEOUT ${T_TIMEOUT}
    ENVIRONMENT "QT_QPA_PLATFORM=offscreen")
endfunction()

# ostrel_pytest(NAME name LABEL label SCRIPT file [ENV k=v ...])
# Registers a Python unittest script run with the system interpreter.
function(ostrel_pytest)
  cmake_parse_arguments(T "" "NAME;LABEL;SCRIPT;TIMEOUT" "ENV" ${ARGN})
  add_test(NAME ${T_NAME} COMMAND /usr/bin/python3 ${T_SCRIPT})
  if(NOT T_TIMEOUT)
    set(T_TIMEOUT 300)
  endif()
  set_tests_properties(${T_NAME} PROPERTIES LABELS ${T_LABEL} TIMEOUT ${T_TIMEOUT}
    ENVIRONMENT "QT_QPA_PLATFORM=offscreen;${T_ENV}")
endfunction()

# ostrel_add_subdirs()
# Adds every immediate subfolder of the current source folder that has a CMakeLists.txt, so that
# work on one unit adds its own folder without touching its neighbours' build files.
# Folders named in OSTREL_SKIP_DIRS (paths relative to the source root) are left out.
set(OSTREL_SKIP_DIRS "" CACHE STRING "Unit folders to leave out of the build")
function(ostrel_add_subdirs)
  file(GLOB children RELATIVE ${CMAKE_CURRENT_SOURCE_DIR} ${CMAKE_CURRENT_SOURCE_DIR}/*)
  list(SORT children)
  file(RELATIVE_PATH here ${CMAKE_SOURCE_DIR} ${CMAKE_CURRENT_SOURCE_DIR})
  foreach(child ${children})
    if("${here}/${child}" IN_LIST OSTREL_SKIP_DIRS)
      continue()
    endif()
    if(IS_DIRECTORY ${CMAKE_CURRENT_SOURCE_DIR}/${child}
       AND EXISTS ${CMAKE_CURRENT_SOURCE_DIR}/${child}/CMakeLists.txt)
      add_subdirectory(${child})
    endif()
  endforeach()
endfunction()

# Folder where tests leave files for a person to look at (screenshots); never committed.
set(OSTREL_TEST_OUTPUT_DIR ${CMAKE_BINARY_DIR}/test-output)
