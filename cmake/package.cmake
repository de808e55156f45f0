# What the board gets and the Debian package that carries it: the station program and
# its pictures in /opt/VekOnx, links to the fonts it loads from /opt/fonts (the fonts
# themselves are dependencies), the settings folder /opt/set, and the systemd unit.
# The maintainer scripts in dist/ make the installation's own remote pass phrase and
# enable the unit.
#
#   cpack -G DEB      in a build folder: hfamp_<version>_<arch>.deb beside it
#
# Built with CPack's DEB generator from this very build (make deb): the package takes
# seconds once the tree is built, a build for the board packages the same way, and the
# dependencies on shared libraries come from Debian's dpkg-shlibdeps.

set(HFAMP_PROGRAM_DIR opt/VekOnx)

install(TARGETS hfamp RUNTIME DESTINATION ${HFAMP_PROGRAM_DIR} COMPONENT station)
install(FILES ${artwork_files} DESTINATION ${HFAMP_PROGRAM_DIR} COMPONENT station)
install(FILES ${CMAKE_SOURCE_DIR}/dist/hfamp.service DESTINATION lib/systemd/system COMPONENT station)
install(DIRECTORY DESTINATION opt/set COMPONENT station)

# The two ParaType faces under the names the station loads them by.
set(font_links ${CMAKE_BINARY_DIR}/package/fonts)
file(MAKE_DIRECTORY ${font_links})
foreach(face PTS55F PTS75F)
  file(CREATE_LINK /usr/share/fonts/truetype/paratype/${face}.ttf ${font_links}/${face}_W.ttf SYMBOLIC)
  install(FILES ${font_links}/${face}_W.ttf DESTINATION opt/fonts COMPONENT station)
endforeach()

# The package's version is the program's own version text ("01.000" -> 1.000).
file(STRINGS ${CMAKE_SOURCE_DIR}/src/app/version.h version_line REGEX "kSwVersion = \"[0-9.]+\"")
string(REGEX REPLACE ".*\"0*([0-9]+\\.[0-9]+)\".*" "\\1" HFAMP_PACKAGE_VERSION "${version_line}")

# CPack packages the tree as it stands: its install step builds nothing (make deb builds the
# tree first). Otherwise the package test, run beside the other tests, would rebuild and
# relink whatever is out of date, one target at a time, under the programs the other
# tests are running.
set(CMAKE_SKIP_INSTALL_ALL_DEPENDENCY ON)

set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME hfamp)
set(CPACK_PACKAGE_VERSION ${HFAMP_PACKAGE_VERSION})
set(CPACK_PACKAGE_CONTACT "hfamp maintainers <root@localhost>")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "control program of an HF linear amplifier with automatic antenna tuner")
set(CPACK_PACKAGE_DESCRIPTION "The station program of the amplifier's board: front-panel display and buttons,
the amplifier controller and transceiver links, band following, automatic antenna
tuning, protection, and one remote operator over WebSocket.")
set(CPACK_PACKAGING_INSTALL_PREFIX /)
set(CPACK_STRIP_FILES ON)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION hamradio)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
if(HFAMP_DEB_ARCH)
  set(HFAMP_PACKAGE_ARCH ${HFAMP_DEB_ARCH})
  set(CPACK_DEBIAN_PACKAGE_ARCHITECTURE ${HFAMP_DEB_ARCH})
else()
  execute_process(COMMAND dpkg --print-architecture OUTPUT_VARIABLE HFAMP_PACKAGE_ARCH
    OUTPUT_STRIP_TRAILING_WHITESPACE)
endif()
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
# The fonts of the screen, and deb-systemd-helper for the maintainer scripts.
set(CPACK_DEBIAN_PACKAGE_DEPENDS "fonts-dejavu-core, fonts-dejavu-extra, fonts-paratype, init-system-helpers")
# What the station runs: the network restart, the sound device query, screenshots.
set(CPACK_DEBIAN_PACKAGE_RECOMMENDS "sudo, ifupdown, usbutils, fbgrab")
set(CPACK_DEBIAN_PACKAGE_CONTROL_EXTRA
  ${CMAKE_SOURCE_DIR}/dist/postinst ${CMAKE_SOURCE_DIR}/dist/prerm ${CMAKE_SOURCE_DIR}/dist/postrm)
set(CPACK_DEBIAN_PACKAGE_CONTROL_STRICT_PERMISSION ON)
include(CPack)

# The package built and inspected as a test: a few seconds once the tree is built.
add_test(NAME package_deb COMMAND sh ${CMAKE_SOURCE_DIR}/tests/package/deb_test.sh ${CMAKE_CPACK_COMMAND}
  ${CMAKE_BINARY_DIR} ${HFAMP_PACKAGE_VERSION} ${HFAMP_PACKAGE_ARCH})
set_tests_properties(package_deb PROPERTIES SKIP_RETURN_CODE 77 TIMEOUT 120)
