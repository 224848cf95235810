# `cpack` in the build directory makes a .deb of what `cmake --install` puts in place.
include(GNUInstallDirs)
set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME zq640debugtool)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_DEBIAN_PACKAGE_VERSION ${PROJECT_VERSION})
# The package's own revision: its changelog is changelog.Debian.
set(CPACK_DEBIAN_PACKAGE_RELEASE 1)
set(ZQ_PACKAGE_MAINTAINER "ZQ640DebugTool maintainers <zq640debugtool@zq640.invalid>"
    CACHE STRING "The .deb's Maintainer field")
set(CPACK_PACKAGE_CONTACT "${ZQ_PACKAGE_MAINTAINER}")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "test tool for USB devices built on ZQ640/ZQ645 chips")
set(CPACK_PACKAGE_DESCRIPTION "\
ZQ640DebugTool opens a board built on the ZQ640 or ZQ645 USB device-side
interface chips by index, sends hex data or random packets to an endpoint
once or repeatedly, shows what comes back as hex lines, counts the bytes
both ways and captures every received packet to a text file. A second
window shows the device's endpoints, the rates and outcomes of the
transfers, and checks loopback firmware byte for byte.
.
zq640ctl does the same without a window, for soak tests, production lines
and CI; it also writes pcap files that Wireshark reads. zq640-capture-check
checks capture files and shows them as UTF-8 text.")
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION electronics)
# Dependencies from the linked libraries, as Debian package names (dpkg-shlibdeps).
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS_PRIVATE_DIRS ${CMAKE_BINARY_DIR}/zq645)
# The texts are Chinese; without a CJK font they show as boxes, without Qt's
# translations Qt's own buttons and dialogs are English, without pkexec the
# tool cannot grant access to a device.
set(CPACK_DEBIAN_PACKAGE_RECOMMENDS "fonts-wqy-microhei | fonts-noto-cjk, qt6-translations-l10n, pkexec")
# Installed binaries stripped, as Debian's own are; no debug package.
set(CPACK_STRIP_FILES ON)

# What Debian asks of every package in its doc folder: the changelog and a
# machine-readable copyright file.
set(zq_doc_dir ${CMAKE_INSTALL_DATADIR}/doc/${CPACK_PACKAGE_NAME})
configure_file(res/changelog.Debian.in ${CMAKE_BINARY_DIR}/package/changelog.Debian @ONLY)
add_custom_command(OUTPUT ${CMAKE_BINARY_DIR}/package/changelog.Debian.gz
  COMMAND gzip -9nkf ${CMAKE_BINARY_DIR}/package/changelog.Debian
  DEPENDS ${CMAKE_BINARY_DIR}/package/changelog.Debian)
add_custom_target(package_changelog ALL DEPENDS ${CMAKE_BINARY_DIR}/package/changelog.Debian.gz)
install(FILES ${CMAKE_BINARY_DIR}/package/changelog.Debian.gz res/copyright DESTINATION ${zq_doc_dir})
install(FILES res/lintian-overrides DESTINATION ${CMAKE_INSTALL_DATADIR}/lintian/overrides
        RENAME ${CPACK_PACKAGE_NAME})
include(CPack)
