# Installation and the Debian package.
#
#   cmake --install build --prefix /usr/local
#   cpack --config build/CPackConfig.cmake -B <dir>     # kvt3-demo_<version>_<arch>.deb
#
# Installs the program, the command-line tool kvt3ctl, the trend kvt3-plot and
# the simulated unit in bin/ with their man pages, the desktop entries, the
# AppStream metainfo, the icons in the hicolor theme (SVG and PNG sizes), and
# README, the copyright file and the changelog in the package's doc folder.

include(GNUInstallDirs)

set(KVT3_DESKTOP_ID kvt3-demo)
set(KVT3_APPSTREAM_ID io.github.kvt3demo.kvt3_demo)
set(KVT3_PACKAGING_DIR ${CMAKE_SOURCE_DIR}/packaging)
set(KVT3_ICON_DIR ${CMAKE_SOURCE_DIR}/app/icons)

set(KVT3_DOC_DIR ${CMAKE_INSTALL_DATADIR}/doc/${KVT3_DESKTOP_ID})

# Debian keeps man pages and changelogs compressed; -n leaves the build time
# out of the file, so that the same sources give the same package.
set(KVT3_GZIPPED)
function(kvt3_gzip source output)
    add_custom_command(OUTPUT ${output}
        COMMAND gzip -9nc ${source} > ${output}
        DEPENDS ${source}
        VERBATIM)
    set(KVT3_GZIPPED ${KVT3_GZIPPED} ${output} PARENT_SCOPE)
endfunction()
kvt3_gzip(${CMAKE_SOURCE_DIR}/app/KVT3_Demo.1 ${CMAKE_BINARY_DIR}/man/KVT3_Demo.1.gz)
kvt3_gzip(${CMAKE_SOURCE_DIR}/tools/unitsim/kvt3-unit-sim.1
    ${CMAKE_BINARY_DIR}/man/kvt3-unit-sim.1.gz)
kvt3_gzip(${KVT3_PACKAGING_DIR}/changelog ${CMAKE_BINARY_DIR}/doc/changelog.gz)
file(MAKE_DIRECTORY ${CMAKE_BINARY_DIR}/man ${CMAKE_BINARY_DIR}/doc)
add_custom_target(kvt3_docs ALL DEPENDS ${KVT3_GZIPPED})

install(TARGETS KVT3_Demo RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
install(FILES ${CMAKE_BINARY_DIR}/man/KVT3_Demo.1.gz DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)
if(TARGET kvt3-unit-sim)
    install(TARGETS kvt3-unit-sim RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
    install(FILES ${CMAKE_BINARY_DIR}/man/kvt3-unit-sim.1.gz
        DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)
endif()
install(TARGETS kvt3ctl RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
install(FILES ${CMAKE_BINARY_DIR}/cli/kvt3ctl.1.gz DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)
install(TARGETS kvt3-plot RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
install(FILES ${CMAKE_BINARY_DIR}/plot/kvt3-plot.1.gz DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)
install(FILES ${KVT3_PACKAGING_DIR}/kvt3-plot.desktop DESTINATION ${CMAKE_INSTALL_DATADIR}/applications)
install(FILES ${CMAKE_SOURCE_DIR}/plot/icons/kvt3-plot.svg
    DESTINATION ${CMAKE_INSTALL_DATADIR}/icons/hicolor/scalable/apps)

install(FILES ${KVT3_PACKAGING_DIR}/${KVT3_DESKTOP_ID}.desktop
    DESTINATION ${CMAKE_INSTALL_DATADIR}/applications)
install(FILES ${KVT3_PACKAGING_DIR}/${KVT3_APPSTREAM_ID}.metainfo.xml
    DESTINATION ${CMAKE_INSTALL_DATADIR}/metainfo)

install(FILES ${KVT3_ICON_DIR}/${KVT3_DESKTOP_ID}.svg
    DESTINATION ${CMAKE_INSTALL_DATADIR}/icons/hicolor/scalable/apps)
# The sizes scripts/render-icons.sh makes; install() fails on a missing one.
foreach(size IN ITEMS 16x16 24x24 32x32 48x48 64x64 128x128 256x256)
    install(FILES ${KVT3_ICON_DIR}/hicolor/${size}/apps/${KVT3_DESKTOP_ID}.png
        DESTINATION ${CMAKE_INSTALL_DATADIR}/icons/hicolor/${size}/apps)
endforeach()

# The licence goes in as Debian's machine-readable copyright file, which points
# to the system's copy of the GPL instead of carrying a second one.
install(FILES ${CMAKE_SOURCE_DIR}/README.md ${KVT3_PACKAGING_DIR}/copyright
    ${CMAKE_BINARY_DIR}/doc/changelog.gz
    DESTINATION ${KVT3_DOC_DIR})

# --- Debian package --------------------------------------------------------

set(KVT3_PACKAGE_MAINTAINER
    "KVT3_Demo maintainers <maintainers@users.noreply.c-seed-f0a579dc.example>"
    CACHE STRING "Maintainer field of the Debian package")

set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME ${KVT3_DESKTOP_ID})
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_VENDOR "KVT3_Demo")
set(CPACK_PACKAGE_CONTACT ${KVT3_PACKAGE_MAINTAINER})
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "operator program for the KVT3 measuring unit")
set(CPACK_PACKAGE_DESCRIPTION
    "KVT3_Demo operates a KVT3 measuring unit over a serial (COM) port: a\n\
connection check that verifies the unit and shows its version, measurement\n\
polled every 200 ms, peak hold, temporary zero shift and the measurement\n\
rate. The window's texts are Japanese. The package also contains\n\
kvt3ctl, a command-line program for scripts and unattended recordings,\n\
kvt3-plot, which shows the trend of a recording live while it is written,\n\
and kvt3-unit-sim, a simulated unit on a pseudo-terminal.")
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_STRIP_FILES ON)
set(CPACK_SOURCE_IGNORE_FILES "/build[^/]*/;/\\\\.git/")

set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION electronics)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
# Not linked, but needed: the window's Japanese font.
set(CPACK_DEBIAN_PACKAGE_DEPENDS "fonts-ipafont-gothic")

include(CPack)
