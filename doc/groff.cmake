# cmake -DGROFF=... -DIN=guide.ms -DOUT=guide.pdf -P groff.cmake
# Writes OUT only when groff succeeded, so a failed build leaves no PDF that
# a later build would take as up to date.
execute_process(COMMAND ${GROFF} -ms -Tpdf -wall ${IN} OUTPUT_FILE ${OUT}.part RESULT_VARIABLE rc)
if(NOT rc EQUAL 0)
  file(REMOVE ${OUT}.part)
  message(FATAL_ERROR "groff failed (${rc}) on ${IN}")
endif()
file(RENAME ${OUT}.part ${OUT})
