# Installation and the Debian package (cpack -G DEB; scripts/package builds
# it from a Release build). Installed from /usr:
#   /usr/bin/CorvanePro, /usr/bin/corvanefs     the application and the FUSE host
#   /usr/lib/corvane/veskal                     the tool and privileged helper
#   /usr/bin/veskal                             the tool on PATH (a link to the above)
#   /etc/corvane/helper.conf                    the helper's configuration (a conffile)
#   /usr/lib/systemd/system/corvane-helper.*    the helper's socket and service
#   /usr/share/polkit-1/actions/*.policy        the helper's and the application's actions
#   /usr/share/applications, icons, mime        the desktop entry, icon and vault file type
# The application finds veskal at /usr/lib/corvane/veskal and corvanefs beside
# itself; the helper admits the members of the "corvane" group running
# /usr/bin/CorvanePro. No UDisks2 or FUSE configuration is installed: the
# application's mounts are the user's own (no allow_other) and UDisks2's
# defaults decide its requests.

set(CMAKE_INSTALL_DEFAULT_DIRECTORY_PERMISSIONS
  OWNER_READ OWNER_WRITE OWNER_EXECUTE GROUP_READ GROUP_EXECUTE WORLD_READ WORLD_EXECUTE)
set(_pkg ${CMAKE_SOURCE_DIR}/packaging)

install(TARGETS corvanefs RUNTIME DESTINATION bin)
install(TARGETS veskal RUNTIME DESTINATION lib/corvane)
# The tool on PATH: a relative link, so that the helper the socket unit and
# the policies name stays the one program.
file(MAKE_DIRECTORY ${CMAKE_BINARY_DIR}/deb)
file(CREATE_LINK ../lib/corvane/veskal ${CMAKE_BINARY_DIR}/deb/veskal SYMBOLIC)
install(FILES ${CMAKE_BINARY_DIR}/deb/veskal DESTINATION bin)
if(TARGET CorvanePro)
  install(TARGETS CorvanePro RUNTIME DESTINATION bin)
  install(FILES ${_pkg}/ca.tevo.corvane.pro.desktop DESTINATION share/applications)
  install(FILES ${_pkg}/ca.tevo.corvane.pro.svg DESTINATION share/icons/hicolor/scalable/apps)
  install(FILES ${_pkg}/ca.tevo.corvane.vault.xml DESTINATION share/mime/packages)
  install(FILES ${_pkg}/ca.tevo.corvane.app.policy DESTINATION share/polkit-1/actions)
endif()
install(FILES ${_pkg}/ca.tevo.corvane.helper.policy DESTINATION share/polkit-1/actions)
install(FILES ${_pkg}/corvane-helper.socket ${_pkg}/corvane-helper.service DESTINATION lib/systemd/system)
install(FILES ${_pkg}/helper.conf DESTINATION /etc/corvane)

# Debian's documentation: the copyright file, the compressed changelog (its
# first line gives the package's version) and the manual pages.
file(STRINGS ${_pkg}/deb/changelog _changelog_top LIMIT_COUNT 1)
string(REGEX MATCH "\\(([^)]+)\\)" _ "${_changelog_top}")
set(CORVANE_DEB_VERSION ${CMAKE_MATCH_1})
set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${_pkg}/deb/changelog)
set(_deb_out ${CMAKE_BINARY_DIR}/deb)
file(MAKE_DIRECTORY ${_deb_out})
execute_process(COMMAND gzip -9nc ${_pkg}/deb/changelog OUTPUT_FILE ${_deb_out}/changelog.Debian.gz)
install(FILES ${_pkg}/deb/copyright ${_deb_out}/changelog.Debian.gz DESTINATION share/doc/corvane)
# lintian's own exceptions: a package outside Debian's archive closes no bug
install(FILES ${_pkg}/deb/lintian-overrides DESTINATION share/lintian/overrides RENAME corvane)
foreach(_man CorvanePro.1 corvanefs.1 veskal.1)
  set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${_pkg}/man/${_man})
  execute_process(COMMAND gzip -9nc ${_pkg}/man/${_man} OUTPUT_FILE ${_deb_out}/${_man}.gz)
  install(FILES ${_deb_out}/${_man}.gz DESTINATION share/man/man1)
endforeach()

set(CORVANE_PACKAGE_MAINTAINER "Corvane maintainers <maintainers@tevo.ca>" CACHE STRING
  "Maintainer field of the Debian package")

set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME corvane)
set(CPACK_DEBIAN_PACKAGE_NAME corvane)
string(REGEX REPLACE "-[^-]*$" "" CPACK_PACKAGE_VERSION "${CORVANE_DEB_VERSION}")
set(CPACK_DEBIAN_PACKAGE_VERSION ${CPACK_PACKAGE_VERSION})
string(REGEX MATCH "-([^-]*)$" _ "${CORVANE_DEB_VERSION}")
set(CPACK_DEBIAN_PACKAGE_RELEASE ${CMAKE_MATCH_1})
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
# /etc/corvane is installed by its absolute path
set(CPACK_SET_DESTDIR ON)
set(CPACK_STRIP_FILES ON)
set(CPACK_PACKAGE_CONTACT "${CORVANE_PACKAGE_MAINTAINER}")
set(CPACK_DEBIAN_PACKAGE_MAINTAINER "${CORVANE_PACKAGE_MAINTAINER}")
set(CPACK_DEBIAN_PACKAGE_SECTION otherosfs)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_PACKAGE_HOMEPAGE "https://tevo.ca/corvane")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "read and write NTFS drives from the desktop")
# the synopsis is the summary; CPack indents these lines and marks the
# empty one as a paragraph break
set(CPACK_DEBIAN_PACKAGE_DESCRIPTION "Corvane Lumbra mounts NTFS volumes for the desktop user through FUSE
(corvanefs), lists the drives the system sees, and checks, repairs,
formats, resizes, clones and wipes external NTFS disks through a
privileged helper that polkit authorises. It also keeps encrypted vault
files and copies or syncs folders with checked digests.

The helper starts on demand from a systemd socket that admits root and
the members of the corvane group.")
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
# Loaded at run time rather than linked: the QML modules the views import,
# Qt's platform and SVG plugins, the icon font, and the services the
# application and helper call.
set(CPACK_DEBIAN_PACKAGE_DEPENDS
  "adduser, udisks2, fuse3, polkitd, pkexec, dbus, lsof, qt6-qpa-plugins, libqt6svg6, \
qml6-module-qtqml, qml6-module-qtqml-workerscript, qml6-module-qtquick, qml6-module-qtquick-controls, \
qml6-module-qtquick-templates, qml6-module-qtquick-layouts, qml6-module-qtquick-window, \
qml6-module-qtquick-dialogs, qml6-module-qt-labs-folderlistmodel, qml6-module-qtquick-shapes, \
qml6-module-qt5compat-graphicaleffects, fonts-material-design-icons-iconfont")
set(CPACK_DEBIAN_PACKAGE_RECOMMENDS "gnome-keyring | keepassxc")
set(CPACK_DEBIAN_PACKAGE_SUGGESTS "exfatprogs, dosfstools, hfsprogs")
set(CPACK_DEBIAN_PACKAGE_CONTROL_EXTRA
  ${_pkg}/deb/postinst ${_pkg}/deb/prerm ${_pkg}/deb/postrm ${_pkg}/deb/conffiles)
set(CPACK_DEBIAN_PACKAGE_CONTROL_STRICT_PERMISSION ON)
include(CPack)
