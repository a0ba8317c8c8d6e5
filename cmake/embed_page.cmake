# Builds the page's generated header from the pieces in src/page.
#
# document.html is the page with three kinds of markers:
#   @@include PATH@@  replaced by the content of src/page/PATH
#   @@bundle main@@   replaced by the page's script: src/page/main.js and
#                     every module it imports, bundled by esbuild; the list
#                     poll's worker (src/page/poll/worker.js and its imports)
#                     is bundled first, and the page's script imports that
#                     bundle as text under the name poll-worker-source
#   @@back_link@@     where back_link.html goes unless the page is embedded
# Every file under src/page must be reached: a piece document.html
# includes, or a module of one of the two bundles (type declarations,
# *.d.ts, are read by the type check only; package.json, which says the
# modules are ES modules to Node, where tests/page loads them, is read
# by esbuild and Node, never part of the page). A file reached from
# nowhere stops the build rather than being left out of the page unseen.
# The header holds two byte arrays, the whole document with the back link
# and without it, and the hash sources of the inline script and style
# elements for the page's Content-Security-Policy.
cmake_minimum_required(VERSION 3.20)

function(read_piece name out_var)
  file(READ "${PAGE_DIR}/${name}" content)
  set(${out_var} "${content}" PARENT_SCOPE)
endfunction()

set(reached document.html back_link.html)

function(expand_includes text out_var)
  set(result "${text}")
  string(REGEX MATCHALL "@@include [A-Za-z0-9_./-]+@@" markers "${text}")
  foreach(marker IN LISTS markers)
    string(REGEX REPLACE "@@include ([A-Za-z0-9_./-]+)@@" "\\1" name "${marker}")
    list(APPEND reached "${name}")
    read_piece("${name}" piece)
    # A piece's own trailing newline is dropped: the document decides the
    # line breaks around it.
    string(REGEX REPLACE "\n$" "" piece "${piece}")
    string(REPLACE "${marker}" "${piece}" result "${result}")
  endforeach()
  set(${out_var} "${result}" PARENT_SCOPE)
  set(reached "${reached}" PARENT_SCOPE)
endfunction()

# Bundles module `entry` (under src/page) into `out`, one script that runs
# as it is (no module loading in the page), and adds the modules it took
# in to `reached`. Whitespace and comments go: every page answer carries
# the script, and a browser's tools lay it out again for a reader. Names
# and syntax stay as written.
function(bundle entry out)
  execute_process(
    COMMAND "${ESBUILD}" "${entry}" --bundle --format=iife --minify-whitespace --log-level=warning
            "--outfile=${out}" "--metafile=${out}.meta.json" ${ARGN}
    WORKING_DIRECTORY "${PAGE_DIR}"
    RESULT_VARIABLE rc)
  if(NOT rc EQUAL 0)
    message(FATAL_ERROR "esbuild could not bundle src/page/${entry}")
  endif()
  file(READ "${out}.meta.json" meta)
  string(JSON inputs GET "${meta}" inputs)
  string(JSON n LENGTH "${inputs}")
  math(EXPR last "${n} - 1")
  foreach(i RANGE ${last})
    string(JSON name MEMBER "${inputs}" ${i})
    list(APPEND reached "${name}")
  endforeach()
  set(reached "${reached}" PARENT_SCOPE)
endfunction()

# Base64 of the bytes written as hexadecimal digits (the form a
# Content-Security-Policy hash source takes).
function(hex_to_base64 hex out_var)
  set(alphabet "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/")
  string(LENGTH "${hex}" n)
  set(result "")
  set(i 0)
  while(i LESS n)
    math(EXPR left "${n} - ${i}")
    if(left GREATER 6)
      set(left 6)
    endif()
    string(SUBSTRING "${hex}" ${i} ${left} group)
    # Pad the last group to three bytes; the padding comes out as "=".
    set(chars 4)
    if(left EQUAL 2)
      set(group "${group}0000")
      set(chars 2)
    elseif(left EQUAL 4)
      set(group "${group}00")
      set(chars 3)
    endif()
    math(EXPR v "0x${group}")
    foreach(k RANGE 1 ${chars})
      math(EXPR shift "(4 - ${k}) * 6")
      math(EXPR idx "(${v} >> ${shift}) & 63")
      string(SUBSTRING "${alphabet}" ${idx} 1 c)
      string(APPEND result "${c}")
    endforeach()
    if(chars EQUAL 2)
      string(APPEND result "==")
    elseif(chars EQUAL 3)
      string(APPEND result "=")
    endif()
    math(EXPR i "${i} + 6")
  endwhile()
  set(${out_var} "${result}" PARENT_SCOPE)
endfunction()

# The hash sources ('sha256-...', space separated) of the bodies of every
# <TAG ...>...</TAG> element in `text`, in document order. The page's
# Content-Security-Policy allows exactly these inline scripts and styles,
# so the list follows the pieces whenever they change. Plain string
# searches: the bodies hold semicolons, which CMake lists would split.
function(inline_hashes text tag out_var)
  set(result "")
  set(rest "${text}")
  while(TRUE)
    string(FIND "${rest}" "<${tag}" open)
    if(open EQUAL -1)
      break()
    endif()
    string(SUBSTRING "${rest}" ${open} -1 rest)
    string(FIND "${rest}" ">" gt)
    math(EXPR body_start "${gt} + 1")
    string(SUBSTRING "${rest}" ${body_start} -1 rest)
    string(FIND "${rest}" "</${tag}" close)
    if(close EQUAL -1)
      message(FATAL_ERROR "document.html: a <${tag}> element is not closed")
    endif()
    string(SUBSTRING "${rest}" 0 ${close} body)
    string(SHA256 hex "${body}")
    hex_to_base64("${hex}" b64)
    set(source "'sha256-${b64}'")
    string(FIND " ${result} " " ${source} " seen)
    if(seen EQUAL -1)
      if(result STREQUAL "")
        set(result "${source}")
      else()
        string(APPEND result " ${source}")
      endif()
    endif()
    string(SUBSTRING "${rest}" ${close} -1 rest)
  endwhile()
  if(result STREQUAL "")
    set(result "'none'")
  endif()
  set(${out_var} "${result}" PARENT_SCOPE)
endfunction()

function(to_c_array name text out_var)
  set(tmp "${OUT}.${name}.tmp")
  file(WRITE "${tmp}" "${text}")
  file(READ "${tmp}" hex HEX)
  file(REMOVE "${tmp}")
  string(LENGTH "${hex}" hex_len)
  math(EXPR size "${hex_len} / 2")
  string(REGEX REPLACE "([0-9a-f][0-9a-f])" "0x\\1," bytes "${hex}")
  string(REGEX REPLACE "((0x..,){24})" "\\1\n" bytes "${bytes}")
  set(${out_var} "inline constexpr unsigned char ${name}[] = {\n${bytes}0};\ninline constexpr size_t ${name}_size = ${size};\n" PARENT_SCOPE)
endfunction()

file(MAKE_DIRECTORY "${BUNDLE_DIR}")
bundle(poll/worker.js "${BUNDLE_DIR}/poll_worker.txt")
bundle(main.js "${BUNDLE_DIR}/main.js" "--alias:poll-worker-source=${BUNDLE_DIR}/poll_worker.txt"
       --loader:.txt=text)
file(READ "${BUNDLE_DIR}/main.js" main_script)
# esbuild names each module in a comment by its path, the worker's bundle
# by its path in the build tree: named by its source instead, the page is
# the same bytes wherever it is built.
file(RELATIVE_PATH worker_path "${PAGE_DIR}" "${BUNDLE_DIR}/poll_worker.txt")
string(REPLACE "// ${worker_path}\n" "// poll/worker.js, bundled on its own\n" main_script "${main_script}")
string(REGEX REPLACE "\n$" "" main_script "${main_script}")
# esbuild writes "<\/script" inside strings; a closing tag anywhere else
# would end the element early.
string(TOLOWER "${main_script}" lower)
string(FIND "${lower}" "</script" closing)
if(NOT closing EQUAL -1)
  message(FATAL_ERROR "the page's script holds a closing script tag")
endif()

read_piece(document.html doc)
expand_includes("${doc}" doc)
string(REPLACE "@@bundle main@@" "${main_script}" doc "${doc}")

file(GLOB_RECURSE all_pieces RELATIVE "${PAGE_DIR}" "${PAGE_DIR}/*")
foreach(piece IN LISTS all_pieces)
  if(NOT piece MATCHES "\\.d\\.ts$" AND NOT piece STREQUAL "package.json" AND NOT piece IN_LIST reached)
    message(FATAL_ERROR "src/page/${piece} is reached from nowhere: no piece of document.html, "
                        "and no module of main.js or poll/worker.js imports it")
  endif()
endforeach()
string(FIND "${doc}" "@@back_link@@" cut)
if(cut EQUAL -1)
  message(FATAL_ERROR "document.html has no @@back_link@@ marker")
endif()
string(SUBSTRING "${doc}" 0 ${cut} head)
math(EXPR tail_start "${cut} + 13")
string(SUBSTRING "${doc}" ${tail_start} -1 tail)
read_piece(back_link.html back)
string(REGEX REPLACE "\n$" "" back "${back}")

# The whole standalone document: the embedded one differs only by the back
# link, which holds no script or style element.
set(standalone "${head}${back}${tail}")
inline_hashes("${standalone}" script script_hashes)
inline_hashes("${standalone}" style style_hashes)

# Both documents whole, so that either goes out in one write straight from
# the program's image, never copied into the output block first.
to_c_array(kPageStandalone "${standalone}" a)
to_c_array(kPageEmbedded "${head}${tail}" b)
set(c "")
set(hashes "// Hash sources of the inline script and style elements.\ninline constexpr char kScriptHashes[] = \"${script_hashes}\";\ninline constexpr char kStyleHashes[] = \"${style_hashes}\";\n")
set(header "// Generated from src/page by cmake/embed_page.cmake. Do not edit.\n#pragma once\n#include <cstddef>\nnamespace pr::page_data {\n${a}${b}${c}${hashes}}  // namespace pr::page_data\n")
if(EXISTS "${OUT}")
  file(READ "${OUT}" old)
  if(old STREQUAL header)
    return()
  endif()
endif()
file(WRITE "${OUT}" "${header}")
