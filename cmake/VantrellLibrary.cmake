# vantrell_library(NAME DEPS...): one static library made of every .cpp in the calling
# directory (a new file needs no CMake edit), linking DEPS publicly.
function(vantrell_library name)
  file(GLOB sources CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*.cpp)
  list(FILTER sources EXCLUDE REGEX "/main\\.cpp$")
  add_library(${name} STATIC ${sources})
  target_link_libraries(${name} PUBLIC ${ARGN})
endfunction()
