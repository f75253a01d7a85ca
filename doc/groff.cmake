# cmake -DGROFF=... -DIN=guide.ms -DOUT=guide.pdf -DPICTURES=<folder> -P groff.cmake
# Writes OUT only when groff succeeded, so a failed build leaves no PDF that
# a later build would take as up to date. The guide reads pictures.tmac of
# PICTURES (-I), which names the pictures by their full paths.
execute_process(COMMAND ${GROFF} -ms -Tpdf -wall -I${PICTURES} ${IN} OUTPUT_FILE ${OUT}.part
                ERROR_VARIABLE err RESULT_VARIABLE rc)
# groff's warnings and a macro's abort both go to standard error; a guide
# that warns is not taken.
if(NOT rc EQUAL 0 OR NOT err STREQUAL "")
  file(REMOVE ${OUT}.part)
  message(FATAL_ERROR "groff failed (${rc}) on ${IN}: ${err}")
endif()
file(RENAME ${OUT}.part ${OUT})
