# Each layer of src/ is its own static library, built from every source file in its folder,
# so that a layer and its tests build without the layers above it.
function(tavvel_layer name dir)
  cmake_parse_arguments(L "" "" "LINKS" ${ARGN})
  file(GLOB _sources CONFIGURE_DEPENDS
    ${CMAKE_SOURCE_DIR}/src/${dir}/*.cpp ${CMAKE_SOURCE_DIR}/src/${dir}/*.h)
  add_library(${name} STATIC ${_sources})
  target_include_directories(${name} PUBLIC ${CMAKE_SOURCE_DIR}/src)
  target_link_libraries(${name} PUBLIC ${L_LINKS})
endfunction()
