# Renders the manual page as plain text (UTF-8) with CR LF line ends, for the Windows zip.
# cmake -DMANUAL=doc/marloven.1 -DOUTPUT=marloven.txt -P manual_text.cmake
execute_process(COMMAND groff -man -Tutf8 -P-cbou ${MANUAL}
                OUTPUT_VARIABLE text RESULT_VARIABLE status)
if(NOT status EQUAL 0)
  message(FATAL_ERROR "groff could not render ${MANUAL}")
endif()
string(REPLACE "\n" "\r\n" text "${text}")
file(WRITE ${OUTPUT} "${text}")
