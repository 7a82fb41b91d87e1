# What `cmake --install` puts under the prefix, and the Debian package of it (CPack):
# vboard, its shim, pcapp and the host build of vemo; their man pages, made at build time by
# help2man from each program's own help and a short hand-written part (dist/man); bash
# completion for vboard and pcapp (dist/bash-completion). Host builds only.
if(TOBRIN_BOARD_ONLY)
  return()
endif()

install(TARGETS vboard pcapp vemo RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
install(TARGETS vboard-shim LIBRARY DESTINATION ${TOBRIN_SHIM_INSTALL_DIR})
install(FILES dist/bash-completion/vboard dist/bash-completion/pcapp
        DESTINATION ${CMAKE_INSTALL_DATADIR}/bash-completion/completions)
# The factory scenario with its fixtures, which `vboard test factory` finds there; the docs
# and the README (the docs' links start from it).
install(FILES scenarios/factory.toml DESTINATION ${TOBRIN_SCENARIOS_INSTALL_DIR})
install(FILES scenarios/factory/chirp.wav scenarios/factory/ramp-lcd.png
        DESTINATION ${TOBRIN_SCENARIOS_INSTALL_DIR}/factory)
install(FILES README.md DESTINATION ${CMAKE_INSTALL_DOCDIR})
install(DIRECTORY docs/ DESTINATION ${CMAKE_INSTALL_DOCDIR}/docs)

# Man pages, section 1: help2man reads the help through cmake/man_page.cmake, which also
# takes in the help of each vboard subcommand.
find_program(TOBRIN_HELP2MAN help2man)
if(TOBRIN_HELP2MAN)
  set(man_pages)
  set(man_names
    vboard "the virtual Tobrin board: runs a board program on models of its devices"
    pcapp "the PC App: receives, checks and saves camera frames from Tobrin boards"
    vemo "the Tobrin board's test program")
  while(man_names)
    list(POP_FRONT man_names program description)
    set(page ${CMAKE_BINARY_DIR}/man/${program}.1.gz)
    add_custom_command(OUTPUT ${page}
      COMMAND ${CMAKE_COMMAND} -DHELP2MAN=${TOBRIN_HELP2MAN} -DPROGRAM=$<TARGET_FILE:${program}>
              -DNAME=${program} -DVERSION=${PROJECT_VERSION} "-DDESCRIPTION=${description}"
              -DINCLUDE=${PROJECT_SOURCE_DIR}/dist/man/${program}.h2m -DOUT=${page}
              -P ${PROJECT_SOURCE_DIR}/cmake/man_page.cmake
      DEPENDS ${program} ${PROJECT_SOURCE_DIR}/dist/man/${program}.h2m
              ${PROJECT_SOURCE_DIR}/cmake/man_page.cmake
      COMMENT "Man page ${program}.1"
      VERBATIM)
    list(APPEND man_pages ${page})
  endwhile()
  add_custom_target(man-pages ALL DEPENDS ${man_pages})
  install(FILES ${man_pages} DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)
else()
  message(STATUS "man pages are not made: help2man is not installed "
                 "(scripts/setup.sh --tests installs it)")
endif()

# `cpack -G DEB` in the build tree: the host tools as one Debian package.
set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME tobrin-board-tools)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY
    "Virtual Tobrin S3C4510 board, its test program and the PC App")
string(CONCAT CPACK_PACKAGE_DESCRIPTION
  "vboard runs the board test program vemo unmodified on a PC, on device models of the "
  "front panel, the camera and the codec behind an LD_PRELOAD shim; pcapp receives, checks "
  "and saves the camera frames that boards stream to it.")
set(CPACK_PACKAGE_CONTACT "Tobrin board developers")
set(CPACK_DEBIAN_PACKAGE_SECTION devel)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_STRIP_FILES ON)
# The shared libraries the programs use become the package's dependencies.
find_program(TOBRIN_DPKG_SHLIBDEPS dpkg-shlibdeps)
if(TOBRIN_DPKG_SHLIBDEPS)
  set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
endif()
include(CPack)
