# cmake -DIN=file -DOUT=file -P crlf.cmake: copies a text file with CR LF line ends, the bytes
# otherwise as they are (a Windows-1252 settings file stays Windows-1252).
# cmake -DCHECK=file -P crlf.cmake: fails unless every line of the file ends with CR LF.
if(DEFINED CHECK)
  file(READ ${CHECK} hex HEX)
  # A line feed (0a) not preceded by a carriage return (0d), or a last line without its end.
  string(REGEX MATCHALL "..?" bytes "${hex}")
  set(previous "")
  set(lf_alone 0)
  foreach(byte IN LISTS bytes)
    if(byte STREQUAL "0a" AND NOT previous STREQUAL "0d")
      math(EXPR lf_alone "${lf_alone} + 1")
    endif()
    set(previous ${byte})
  endforeach()
  if(lf_alone GREATER 0 OR NOT previous STREQUAL "0a")
    message(FATAL_ERROR "${CHECK}: ${lf_alone} line(s) end with LF alone, or the last line has no CR LF")
  endif()
  return()
endif()
file(READ ${IN} text)
string(REPLACE "\r\n" "\n" text "${text}")
string(REPLACE "\n" "\r\n" text "${text}")
file(WRITE ${OUT} "${text}")
