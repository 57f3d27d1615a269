# Writes a text file for Windows: the lines of IN, or of the manual page IN
# rendered by GROFF as plain ASCII text when GROFF is given, each ended with
# CR LF, into OUT.
#
#   cmake [-DGROFF=groff] -DIN=file -DOUT=file -P text.cmake
if(DEFINED GROFF)
  # -c -b -u: no overstriking for bold and underlined text, which a
  # Windows editor would show as stray characters.
  execute_process(COMMAND ${GROFF} -man -Tascii -P-c -P-b -P-u ${IN}
                  OUTPUT_VARIABLE text ERROR_VARIABLE problems RESULT_VARIABLE status)
  if(NOT status EQUAL 0 OR NOT problems STREQUAL "")
    message(FATAL_ERROR "groff cannot render ${IN} (status ${status}): ${problems}")
  endif()
else()
  file(READ ${IN} text)
endif()
string(REPLACE "\r\n" "\n" text "${text}")
string(REPLACE "\n" "\r\n" text "${text}")
file(WRITE ${OUT} "${text}")
