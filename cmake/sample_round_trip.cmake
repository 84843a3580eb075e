# The round trip on the sample container, as the quick start shows it:
# cut it, list it, change a piece, compare, pack, and compare the packed
# container with the original byte by byte; then cut the packed container
# again with dolmer-cut into a folder of its own and compare that cut with
# the pieces. Run by the target run-sample:
#   cmake -DDOLMER=... -DDOLMER_LIST=... -DDOLMER_PACK=... -DDOLMER_CUT=... -DSAMPLE=... \
#         -DFOLDER=... -DMANUALS=... -P sample_round_trip.cmake
# MANUALS is the build's folder of manual pages, named in the closing words.
file(REMOVE_RECURSE ${FOLDER})
file(MAKE_DIRECTORY ${FOLDER})
file(COPY_FILE ${SAMPLE} ${FOLDER}/sample.bin)
file(COPY_FILE ${SAMPLE} ${FOLDER}/original.bin)

# step(TITLE EXPECTED-STATUS COMMAND...): prints the title and the command,
# runs it in the folder and stops unless it ends with EXPECTED-STATUS.
function(step title expected)
  message("\n== ${title}")
  execute_process(COMMAND ${ARGN} WORKING_DIRECTORY ${FOLDER} COMMAND_ECHO STDOUT
                  RESULT_VARIABLE status)
  if(NOT status STREQUAL expected)
    message(FATAL_ERROR "${ARGV2} ended with ${status}, not ${expected}")
  endif()
endfunction()

step("1. cut: twelve piece files, one report line each" 0 ${DOLMER} sample.bin)
step("2. list: what dolmer did, from the table alone" 0 ${DOLMER_LIST} sample.bin)
message("\n== 3. change a piece: sample05.m begins in capitals, as long as before")
file(READ ${FOLDER}/sample05.m piece)
string(SUBSTRING "${piece}" 5 -1 rest)
file(WRITE ${FOLDER}/sample05.m "PIECE${rest}")
step("4. compare: the piece files against the container (status 1: one differs)" 1
     ${DOLMER_LIST} --compare sample.bin)
step("5. pack: the twelve piece files back into sample.bin" 0 ${DOLMER_PACK} sample.bin)
find_program(CMP cmp)
if(CMP)
  step("6. cmp: the packed container differs from the original in those five bytes only (status 1)" 1
       ${CMP} -l original.bin sample.bin)
else()
  step("6. compare: the packed container is not the original (status 1)" 1
       ${CMAKE_COMMAND} -E compare_files original.bin sample.bin)
endif()
file(MAKE_DIRECTORY ${FOLDER}/cut)
step("7. dolmer-cut: the packed container cut again into cut/, silent when all is well" 0
     ${DOLMER_CUT} -C cut sample.bin)
step("8. compare: dolmer-list -C cut finds every piece in cut/ the same (status 0)" 0
     ${DOLMER_LIST} --compare -C cut sample.bin)
message("\nThe files are in ${FOLDER}. The manual pages tell more: before installing,\n"
        "  man -l ${MANUALS}/dolmer.1\n"
        "  man -l ${MANUALS}/dolmer-cut.1\n"
        "  man -l ${MANUALS}/dolmer-list.1\n"
        "  man -l ${MANUALS}/dolmer-pack.1\n"
        "and once installed, man dolmer, man dolmer-cut, man dolmer-list and man dolmer-pack.")
