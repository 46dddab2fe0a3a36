# vantrell_library(NAME DEPS...): one static library made of every .cpp in the calling
# directory. While a directory has no sources yet it is an interface library with the same
# dependencies, so the tree configures at every stage of its growth.
function(vantrell_library name)
  file(GLOB sources CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*.cpp)
  if(sources)
    add_library(${name} STATIC ${sources})
    target_link_libraries(${name} PUBLIC ${ARGN})
  else()
    add_library(${name} INTERFACE)
    target_link_libraries(${name} INTERFACE ${ARGN})
  endif()
endfunction()
