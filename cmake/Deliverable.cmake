# Shared compile settings for every target of the project.
option(ZEVO_WERROR "Treat compiler warnings as errors" OFF)
# A build for running the tests under AddressSanitizer and UndefinedBehaviorSanitizer; the
# interpreter then runs with the runtimes preloaded:
#   LD_PRELOAD="$(gcc -print-file-name=libasan.so) $(gcc -print-file-name=libubsan.so)"
#   ASAN_OPTIONS=detect_leaks=0 python -m pytest
option(ZEVO_SANITIZE "Build with AddressSanitizer and UndefinedBehaviorSanitizer" OFF)
if(ZEVO_SANITIZE)
  add_compile_options(-fsanitize=address,undefined -fno-sanitize-recover=undefined
                      -fno-omit-frame-pointer -g)
  add_link_options(-fsanitize=address,undefined)
endif()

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
