# The Debian package, built by CPack (`make package`, or `cpack -G DEB` in the build folder).
# dpkg-shlibdeps reads the libraries the executables link; the QML modules the window imports
# are loaded by the QML engine at run time, where it cannot see them, so they are named here.

# The QML modules of the imports in src/presentation/qml (Qt Quick Controls' Material style is in
# qml6-module-qtquick-controls; it builds on the templates), and what they import in turn.
set(TAVVEL_QML_RUNTIME_PACKAGES
  qml6-module-qtqml
  qml6-module-qtqml-models
  qml6-module-qtqml-workerscript
  qml6-module-qtquick
  qml6-module-qtquick-window
  qml6-module-qtquick-controls
  qml6-module-qtquick-templates
  qml6-module-qtquick-layouts
  qml6-module-qtquick-dialogs
  qml6-module-qtquick-shapes
  qml6-module-qtmultimedia
  qml6-module-qt-labs-qmlmodels)
set(TAVVEL_QML_RUNTIME_PACKAGES ${TAVVEL_QML_RUNTIME_PACKAGES} PARENT_SCOPE)  # the install tests check the list
list(JOIN TAVVEL_QML_RUNTIME_PACKAGES ", " _qml_depends)

# Documentation every Debian package carries: the copyright file and the compressed changelog
# (changelog.gz: the package is built from this source, a "native" package).
set(_changelog ${CMAKE_CURRENT_BINARY_DIR}/changelog.gz)
add_custom_command(OUTPUT ${_changelog}
  COMMAND ${CMAKE_COMMAND} -E copy ${CMAKE_CURRENT_SOURCE_DIR}/debian/changelog ${CMAKE_CURRENT_BINARY_DIR}/changelog
  COMMAND ${TAVVEL_GZIP} --best --no-name --force ${CMAKE_CURRENT_BINARY_DIR}/changelog
  DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/debian/changelog
  VERBATIM)
add_custom_target(tavvel_debian_changelog ALL DEPENDS ${_changelog})
install(FILES ${CMAKE_CURRENT_SOURCE_DIR}/debian/copyright ${_changelog}
  DESTINATION ${CMAKE_INSTALL_DATADIR}/doc/tavvel)

set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME tavvel)
set(CPACK_PACKAGE_VENDOR "Tavvel developers")
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "LAN chat and file transfer")
# Lines of at most 80 characters, as Debian's tools show them.
set(CPACK_PACKAGE_DESCRIPTION [=[
Tavvel finds the other devices on the local network by itself and sends them
messages, links, images, voice clips, videos and files of any size, with no
account and no server in between. Devices on other networks are reached by
connection code through a room server, and Tavvel devices talk over encrypted
connections with keys that can be verified.
.
The package holds the desktop app (tavvel) and the headless peer and room
server (tavvel-cli), with a systemd user unit that runs the headless peer.]=])
set(CPACK_PACKAGE_CONTACT "Tavvel developers <maintainers@tavvel.org>")
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_INSTALL_PREFIX /usr)
# The user unit's path to tavvel-cli is written at install time from the real prefix (/usr),
# so the package is staged through DESTDIR rather than under a prefix inside the staging folder.
set(CPACK_SET_DESTDIR ON)
set(CPACK_STRIP_FILES ON)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)  # tavvel_<version>_<arch>.deb
set(CPACK_DEBIAN_PACKAGE_SECTION net)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_PACKAGE_HOMEPAGE https://tavvel.org/)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_PACKAGE_DEPENDS "${_qml_depends}")
# Media playback and recording go through GStreamer; Wayland sessions want Qt's Wayland platform;
# colour emoji want an emoji font and a text font without plain emoji of its own (Noto Sans).
set(CPACK_DEBIAN_PACKAGE_RECOMMENDS
    "gstreamer1.0-plugins-good, gstreamer1.0-plugins-base, qt6-wayland, fonts-noto-color-emoji, fonts-noto-core")
set(CPACK_DEBIAN_PACKAGE_CONTROL_STRICT_PERMISSION ON)
set(CPACK_DEBIAN_COMPRESSION_TYPE xz)
include(CPack)
