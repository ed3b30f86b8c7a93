# Writes the Windows manual (doc/marloven-windows.txt, plain UTF-8 text) with CR LF line
# ends, for the Windows zip.
# cmake -DMANUAL=doc/marloven-windows.txt -DOUTPUT=marloven.txt -P manual_text.cmake
file(READ ${MANUAL} text)
string(REPLACE "\r\n" "\n" text "${text}")
string(REPLACE "\n" "\r\n" text "${text}")
file(WRITE ${OUTPUT} "${text}")
