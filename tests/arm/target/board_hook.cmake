# Given to the ARM board build that the arm tests make (CMAKE_PROJECT_INCLUDE): once the
# top-level directory has defined the board program's targets, add the ARM test programs.
if(NOT TOBRIN_ARM_PROGRAMS_FILE)
  # Deferred arguments are expanded when the call runs, so the path is kept in a variable.
  set(TOBRIN_ARM_PROGRAMS_FILE "${CMAKE_CURRENT_LIST_DIR}/arm_programs.cmake")
  cmake_language(DEFER CALL include "${TOBRIN_ARM_PROGRAMS_FILE}")
endif()
