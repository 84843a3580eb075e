# Renders one manual page as HTML; the build runs it for the Windows zip.
#   cmake -DMANDOC=... -DPAGE=x.1 -DHTML=x.html -P cmake/html-manual.cmake
# mandoc writes to standard output, which a build command cannot redirect
# on every generator; a failed rendering leaves no file behind.
execute_process(COMMAND ${MANDOC} -Thtml -Wwarning,stop ${PAGE} OUTPUT_FILE ${HTML}.part
                RESULT_VARIABLE status)
if(NOT status EQUAL 0)
  file(REMOVE ${HTML}.part)
  message(FATAL_ERROR "mandoc could not render ${PAGE}: ${status}")
endif()
file(RENAME ${HTML}.part ${HTML})
