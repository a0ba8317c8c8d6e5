# Builds the page's generated header from the pieces in src/page.
#
# document.html is the page with two kinds of markers:
#   @@include NAME@@  replaced by the content of src/page/NAME
#   @@back_link@@     where back_link.html goes unless the page is embedded
# The header holds three byte arrays: the document up to the back link,
# the back link, and the rest.
cmake_minimum_required(VERSION 3.20)

function(read_piece name out_var)
  file(READ "${PAGE_DIR}/${name}" content)
  set(${out_var} "${content}" PARENT_SCOPE)
endfunction()

function(expand_includes text out_var)
  set(result "${text}")
  string(REGEX MATCHALL "@@include [A-Za-z0-9_.-]+@@" markers "${text}")
  foreach(marker IN LISTS markers)
    string(REGEX REPLACE "@@include ([A-Za-z0-9_.-]+)@@" "\\1" name "${marker}")
    read_piece("${name}" piece)
    # A piece's own trailing newline is dropped: the document decides the
    # line breaks around it.
    string(REGEX REPLACE "\n$" "" piece "${piece}")
    string(REPLACE "${marker}" "${piece}" result "${result}")
  endforeach()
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

read_piece(document.html doc)
expand_includes("${doc}" doc)
string(FIND "${doc}" "@@back_link@@" cut)
if(cut EQUAL -1)
  message(FATAL_ERROR "document.html has no @@back_link@@ marker")
endif()
string(SUBSTRING "${doc}" 0 ${cut} head)
math(EXPR tail_start "${cut} + 13")
string(SUBSTRING "${doc}" ${tail_start} -1 tail)
read_piece(back_link.html back)
string(REGEX REPLACE "\n$" "" back "${back}")

to_c_array(kPageHead "${head}" a)
to_c_array(kBackLink "${back}" b)
to_c_array(kPageTail "${tail}" c)
set(header "// Generated from src/page by cmake/embed_page.cmake. Do not edit.\n#pragma once\n#include <cstddef>\nnamespace pr::page_data {\n${a}${b}${c}}  // namespace pr::page_data\n")
if(EXISTS "${OUT}")
  file(READ "${OUT}" old)
  if(old STREQUAL header)
    return()
  endif()
endif()
file(WRITE "${OUT}" "${header}")
