# Makes one man page with help2man (cmake -P): PROGRAM's help, and for vboard the help of
# each subcommand its help lists (its usage line and its options each under a heading of
# their own), then the hand-written part INCLUDE; written gzipped to OUT.
# help2man runs a small script of its own that prints that help and "NAME VERSION", so that a
# program whose help goes to standard error or ends with status 1 (vemo -h) is read as well.
get_filename_component(dir ${OUT} DIRECTORY)
file(MAKE_DIRECTORY ${dir})
set(script ${dir}/${NAME})
if(NAME STREQUAL "vemo")
  set(help "\"$program\" -h 2>&1")
else()
  # A subcommand is a line of its own under "Subcommands:": two blanks, then its name.
  set(help "\"$program\" --help
  \"$program\" --help | sed -n '/^Subcommands:/,/^$/s/^  \\([a-z][a-z-]*\\) .*/\\1/p' |
    while read -r sub; do
      echo
      \"$program\" \"$sub\" --help |
        sed -e '1{h;d;}' -e '2{s/^Usage: \\(.*\\)$/\\1:/;G;s/\\n/\\n  /;}' \\
            -e \"s/^Options:$/Options of $sub:/\"
    done")
endif()
file(WRITE ${script} "#!/bin/sh
program='${PROGRAM}'
case \"$1\" in
  --version) echo '${NAME} ${VERSION}' ;;
  *) { ${help}; } || true ;;
esac
")
file(CHMOD ${script} PERMISSIONS OWNER_READ OWNER_WRITE OWNER_EXECUTE)
execute_process(
  COMMAND ${HELP2MAN} --no-info --section=1 --name=${DESCRIPTION} --include=${INCLUDE}
          --output=${dir}/${NAME}.1 ${script}
  RESULT_VARIABLE status)
if(NOT status EQUAL 0)
  message(FATAL_ERROR "help2man could not make the man page of ${NAME}")
endif()
file(REMOVE ${script} ${OUT})
execute_process(COMMAND gzip -9nf ${dir}/${NAME}.1 RESULT_VARIABLE status)
if(NOT status EQUAL 0)
  message(FATAL_ERROR "gzip could not compress ${dir}/${NAME}.1")
endif()
