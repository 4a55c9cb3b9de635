# Tests of the engine's utility functions.
ostrel_gtest(NAME ftptools_test LABEL engine
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/ftptools_test.cpp
  LIBS ftpengine)
