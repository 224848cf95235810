# `cpack` in the build directory makes a .deb of what `cmake --install` puts in place.
set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME zq640debugtool)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_CONTACT "ZQ640DebugTool developers <zq640debugtool@localhost>")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "Test tool for USB devices built on ZQ640/ZQ645 chips, window and command line (zq640ctl)")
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
include(CPack)
