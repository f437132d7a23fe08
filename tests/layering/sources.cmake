# Reads the tree's C++ sources as text and fails on what the include roots cannot stop:
#   cmake -DROOT=<source dir> -DRULE=relative-includes|product-name -P sources.cmake
# relative-includes: an #include "../..." reaches a header past the roots the build hands out,
#   so a layer could see one above it; every header is named from its library's root instead.
# product-name: lib/ is the program's libraries, below everything that knows what the program
#   is called; a name, a thread name or a text that is the product's is handed down by its caller.
cmake_minimum_required(VERSION 3.25)

if(RULE STREQUAL "relative-includes")
  set(folders src lib tools tests bench)
  set(pattern "#[ \t]*include[ \t]*\"\\.\\./")
elseif(RULE STREQUAL "product-name")
  set(folders lib)
  set(pattern "[Oo][Ss][Tt][Rr][Ee][Ll]")
else()
  message(FATAL_ERROR "RULE is relative-includes or product-name, not '${RULE}'")
endif()

set(found "")
foreach(folder ${folders})
  file(GLOB_RECURSE sources LIST_DIRECTORIES false
       ${ROOT}/${folder}/*.cpp ${ROOT}/${folder}/*.hpp ${ROOT}/${folder}/*.h ${ROOT}/${folder}/*.c
       ${ROOT}/${folder}/*.cc)
  foreach(source ${sources})
    file(STRINGS ${source} hits REGEX "${pattern}")
    foreach(hit ${hits})
      file(RELATIVE_PATH where ${ROOT} ${source})
      string(STRIP "${hit}" hit)
      string(APPEND found "\n  ${where}: ${hit}")
    endforeach()
  endforeach()
endforeach()

if(found)
  message(FATAL_ERROR "${RULE}:${found}")
endif()
