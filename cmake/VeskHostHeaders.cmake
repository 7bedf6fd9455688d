# CLI11 and nlohmann/json are header-only; the host's Debian packages serve
# cross builds too. Only their own header folders are copied into the build,
# since the host's /usr/include must not be on a cross compiler's include path.
foreach(lib "CLI11::CLI11;CLI" "nlohmann_json::nlohmann_json;nlohmann")
  list(GET lib 0 target)
  list(GET lib 1 folder)
  if(NOT TARGET ${target} AND EXISTS /usr/include/${folder})
    file(COPY /usr/include/${folder} DESTINATION ${CMAKE_BINARY_DIR}/host-headers)
    add_library(${target} INTERFACE IMPORTED GLOBAL)
    set_target_properties(${target} PROPERTIES INTERFACE_INCLUDE_DIRECTORIES ${CMAKE_BINARY_DIR}/host-headers)
  endif()
endforeach()
