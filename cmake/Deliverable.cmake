# Shared compile settings for every target of the project.
option(ZEVO_WERROR "Treat compiler warnings as errors" OFF)

function(zevo_warnings target)
  target_compile_options(${target} PRIVATE -Wall -Wextra -Wpedantic)
  if(ZEVO_WERROR)
    target_compile_options(${target} PRIVATE -Werror)
  endif()
endfunction()

# zevo_deliverable(<module> SOURCES <files...> [LIBS <targets...>])
# Builds one top-level extension module, importable as `import <module>`.
function(zevo_deliverable name)
  cmake_parse_arguments(ARG "" "" "SOURCES;LIBS" ${ARGN})
  pybind11_add_module(${name} MODULE ${ARG_SOURCES})
  target_link_libraries(${name} PRIVATE zevo_interop ${ARG_LIBS})
  zevo_warnings(${name})
  install(TARGETS ${name} LIBRARY DESTINATION .)
endfunction()
