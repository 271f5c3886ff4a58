# Cross-building: the header-only libraries come from the build machine's
# /usr/include, but that directory must not reach the target compiler's search
# path (its C library headers would shadow the target's). Only the libraries'
# own directories are linked into a folder of the build tree.
set(RELAYCARD_HOST_HEADERS ${CMAKE_BINARY_DIR}/host-headers)
file(MAKE_DIRECTORY ${RELAYCARD_HOST_HEADERS})
foreach(dir CLI nlohmann)
  if(NOT EXISTS /usr/include/${dir})
    message(FATAL_ERROR "/usr/include/${dir} is missing: install libcli11-dev and nlohmann-json3-dev")
  endif()
  file(CREATE_LINK /usr/include/${dir} ${RELAYCARD_HOST_HEADERS}/${dir} SYMBOLIC)
endforeach()
foreach(target CLI11::CLI11 nlohmann_json::nlohmann_json)
  if(NOT TARGET ${target})
    add_library(${target} INTERFACE IMPORTED GLOBAL)
    set_target_properties(${target} PROPERTIES INTERFACE_INCLUDE_DIRECTORIES ${RELAYCARD_HOST_HEADERS})
  endif()
endforeach()
