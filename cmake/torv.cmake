# Shared helpers of the build.

# One version source for both programs (About windows, bug reports, the shipped version file).
set(TORV_VERSION_MAJOR ${PROJECT_VERSION_MAJOR})
set(TORV_VERSION_MINOR ${PROJECT_VERSION_MINOR})
set(TORV_VERSION_PATCH ${PROJECT_VERSION_PATCH})
set(TORV_VERSION_TWEAK ${PROJECT_VERSION_TWEAK})
configure_file(${CMAKE_SOURCE_DIR}/cmake/version.h.in ${CMAKE_BINARY_DIR}/generated/torv/version.h @ONLY)

function(torv_warnings target)
  target_compile_options(${target} PRIVATE -Wall -Wextra -Wpedantic -Wno-unused-parameter)
endfunction()

# Puts a program into the program folder.
function(torv_program target)
  set_target_properties(${target} PROPERTIES RUNTIME_OUTPUT_DIRECTORY "${TORV_PROGRAM_DIR}")
endfunction()
