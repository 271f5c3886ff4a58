# The newest entries of the Debian changelog and of the AppStream release
# notes must name the project's version, so a version bump brings its notes.
# cmake -DVERSION=x.y -DCHANGELOG=file -DMETAINFO=file -P release_notes_version.cmake
file(STRINGS ${CHANGELOG} first LIMIT_COUNT 1)
string(REGEX MATCH "^relaycard \\(([^)]*)\\)" entry "${first}")
if(NOT CMAKE_MATCH_1 STREQUAL VERSION)
  message(FATAL_ERROR "${CHANGELOG}: newest entry is '${CMAKE_MATCH_1}', the project is ${VERSION}")
endif()
file(READ ${METAINFO} xml)
string(REGEX MATCH "<release version=\"([^\"]*)\"" release "${xml}")
if(NOT CMAKE_MATCH_1 STREQUAL VERSION)
  message(FATAL_ERROR "${METAINFO}: newest release is '${CMAKE_MATCH_1}', the project is ${VERSION}")
endif()
message(STATUS "changelog and release notes name ${VERSION}")
