# Shared helpers of the build.

# One version source for both programs (About windows, bug reports, the shipped version file).
set(TORV_VERSION_MAJOR ${PROJECT_VERSION_MAJOR})
set(TORV_VERSION_MINOR ${PROJECT_VERSION_MINOR})
set(TORV_VERSION_PATCH ${PROJECT_VERSION_PATCH})
set(TORV_VERSION_TWEAK ${PROJECT_VERSION_TWEAK})
configure_file(${CMAKE_SOURCE_DIR}/cmake/version.h.in ${CMAKE_BINARY_DIR}/generated/torv/version.h @ONLY)

# The licence the About box shows is the file LICENSE, shipped at the root and in the package.
file(READ ${CMAKE_SOURCE_DIR}/LICENSE TORV_LICENSE_TEXT)
string(STRIP "${TORV_LICENSE_TEXT}" TORV_LICENSE_TEXT)
configure_file(${CMAKE_SOURCE_DIR}/cmake/license.h.in ${CMAKE_BINARY_DIR}/generated/torv/license.h @ONLY)
set_property(DIRECTORY ${CMAKE_SOURCE_DIR} APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${CMAKE_SOURCE_DIR}/LICENSE)

function(torv_warnings target)
  target_compile_options(${target} PRIVATE -Wall -Wextra -Wpedantic -Wno-unused-parameter)
endfunction()

# Puts a program into the program folder.
function(torv_program target)
  set_target_properties(${target} PROPERTIES RUNTIME_OUTPUT_DIRECTORY "${TORV_PROGRAM_DIR}")
endfunction()
