# The version of the system, fixed when the build is configured:
#   VESKORAN_VERSION       the release, the project's version unless set
#                          (it is the Debian package's version too)
#   VESKORAN_FULL_VERSION  the release and, in a git checkout, what
#                          `git describe` says: "0.1.0 (git 11d86ad)"
# A tarball or a package build without git or without .git gets the release
# alone. In a checkout the build is configured again after each commit, so
# the description follows the history.
set(VESKORAN_VERSION "${PROJECT_VERSION}" CACHE STRING "The release the programs and the package carry")
set(VESKORAN_FULL_VERSION "${VESKORAN_VERSION}")
find_package(Git QUIET)
if(GIT_FOUND AND EXISTS "${CMAKE_SOURCE_DIR}/.git")
  execute_process(COMMAND "${GIT_EXECUTABLE}" describe --always --tags
                  WORKING_DIRECTORY "${CMAKE_SOURCE_DIR}"
                  RESULT_VARIABLE describe_result OUTPUT_VARIABLE describe_output
                  ERROR_QUIET OUTPUT_STRIP_TRAILING_WHITESPACE)
  if(describe_result EQUAL 0 AND describe_output MATCHES "^[-A-Za-z0-9._+]+$")
    set(VESKORAN_FULL_VERSION "${VESKORAN_VERSION} (git ${describe_output})")
  endif()
  # A commit writes the head's reflog: configure again then.
  execute_process(COMMAND "${GIT_EXECUTABLE}" rev-parse --path-format=absolute --git-path logs/HEAD
                  WORKING_DIRECTORY "${CMAKE_SOURCE_DIR}"
                  RESULT_VARIABLE reflog_result OUTPUT_VARIABLE reflog_path
                  ERROR_QUIET OUTPUT_STRIP_TRAILING_WHITESPACE)
  if(reflog_result EQUAL 0 AND EXISTS "${reflog_path}")
    set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS "${reflog_path}")
  endif()
endif()
message(STATUS "veskoran version ${VESKORAN_FULL_VERSION}")
configure_file("${CMAKE_SOURCE_DIR}/src/run/version.cpp.in"
               "${CMAKE_BINARY_DIR}/generated/version.cpp" @ONLY)
