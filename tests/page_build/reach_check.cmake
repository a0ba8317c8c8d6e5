# The page's build refuses a file under src/page that no entry reaches:
# run on a copy of the page's sources with one piece added that nothing
# includes or imports, the embedding step must stop and name it, and on
# the copy as it is it must pass.
#   -DPAGE_DIR=src/page -DESBUILD=... -DWORK=<scratch dir> -DEMBED=cmake/embed_page.cmake
cmake_minimum_required(VERSION 3.20)
file(REMOVE_RECURSE "${WORK}")
file(COPY "${PAGE_DIR}/" DESTINATION "${WORK}/page")

function(embed expect_ok what)
  execute_process(
    COMMAND "${CMAKE_COMMAND}" "-DPAGE_DIR=${WORK}/page" "-DOUT=${WORK}/page_data.h"
            "-DESBUILD=${ESBUILD}" "-DBUNDLE_DIR=${WORK}/bundle" -P "${EMBED}"
    RESULT_VARIABLE rc OUTPUT_VARIABLE out ERROR_VARIABLE err)
  if(expect_ok AND NOT rc EQUAL 0)
    message(FATAL_ERROR "${what}: the page did not build:\n${err}")
  endif()
  if(NOT expect_ok)
    if(rc EQUAL 0)
      message(FATAL_ERROR "${what}: the page built")
    endif()
    string(REGEX REPLACE "[ \n]+" " " err "${err}")
    if(NOT err MATCHES "${ARGN}")
      message(FATAL_ERROR "${what}: the build stopped without naming it:\n${err}")
    endif()
  endif()
endfunction()

embed(TRUE "the sources as they are")
# A module nothing imports, in a feature folder, and a style sheet that
# document.html does not include.
file(WRITE "${WORK}/page/list/forgotten.js" "export function forgotten() {}\n")
embed(FALSE "an unimported module" "src/page/list/forgotten.js is reached from nowhere")
file(REMOVE "${WORK}/page/list/forgotten.js")
file(WRITE "${WORK}/page/log/forgotten.css" ".x { color: red; }\n")
embed(FALSE "an unincluded style sheet" "src/page/log/forgotten.css is reached from nowhere")
