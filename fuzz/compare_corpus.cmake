# cmake -DCORPUS=FOLDER -DWRITTEN=FOLDER -DREWRITE=TARGET -P compare_corpus.cmake WRITER ARGUMENTS...
#
# Empties WRITTEN, runs WRITER ARGUMENTS... WRITTEN and fails unless WRITTEN
# then holds the files of CORPUS, name for name and byte for byte. REWRITE is
# the build target that rewrites CORPUS, for the message.
cmake_minimum_required(VERSION 3.25)

foreach(required CORPUS WRITTEN REWRITE)
  if(NOT DEFINED ${required})
    message(FATAL_ERROR "compare_corpus.cmake needs -D${required}=...")
  endif()
endforeach()

# The command is what follows the script's name.
set(command)
set(after_script FALSE)
math(EXPR last "${CMAKE_ARGC} - 1")
foreach(i RANGE ${last})
  if(after_script)
    list(APPEND command "${CMAKE_ARGV${i}}")
  elseif(CMAKE_ARGV${i} STREQUAL "-P")
    set(after_script TRUE)
  endif()
endforeach()
list(POP_FRONT command)  # the script itself
if(NOT command)
  message(FATAL_ERROR "compare_corpus.cmake: no writer given after the script")
endif()

file(REMOVE_RECURSE ${WRITTEN})
execute_process(COMMAND ${command} ${WRITTEN} RESULT_VARIABLE status)
if(NOT status EQUAL 0)
  message(FATAL_ERROR "the corpus writer failed (${status}): ${command} ${WRITTEN}")
endif()

file(GLOB expected RELATIVE ${CORPUS} ${CORPUS}/*)
file(GLOB written RELATIVE ${WRITTEN} ${WRITTEN}/*)
set(missing)
foreach(name IN LISTS expected)
  if(NOT name IN_LIST written)
    list(APPEND missing ${name})
  endif()
endforeach()
set(extra)
set(different)
foreach(name IN LISTS written)
  if(NOT name IN_LIST expected)
    list(APPEND extra ${name})
  else()
    execute_process(COMMAND ${CMAKE_COMMAND} -E compare_files ${CORPUS}/${name} ${WRITTEN}/${name}
      RESULT_VARIABLE status OUTPUT_QUIET ERROR_QUIET)
    if(NOT status EQUAL 0)
      list(APPEND different ${name})
    endif()
  endif()
endforeach()

if(missing OR extra OR different)
  list(JOIN missing " " missing)
  list(JOIN extra " " extra)
  list(JOIN different " " different)
  message(FATAL_ERROR "${CORPUS} is not what its writer writes (${WRITTEN}):\n"
    "  only in the corpus: ${missing}\n"
    "  only written: ${extra}\n"
    "  different bytes: ${different}\n"
    "Rewrite it with: cmake --build --preset fuzz --target ${REWRITE}")
endif()
