# Two Debian packages from one build (cpack -G DEB in the build folder):
#   kivproject  the desktop client, its menu entry and icon
#   kivserver   the application server, kivsql, the systemd unit, the sysusers entry, the settings
#               file and the documentation; its postinst creates the kivproject user
# Their dependencies come from dpkg-shlibdeps, so they name the libraries the programs really link.
set(CPACK_PACKAGE_NAME "kivproject")
set(CPACK_PACKAGE_VENDOR "KivProject")
set(CPACK_PACKAGE_VERSION "${PROJECT_VERSION}")
set(CPACK_PACKAGE_CONTACT "KivProject maintainers <kivproject@example.org>")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "Department project and task platform")
set(CPACK_PACKAGING_INSTALL_PREFIX "/usr")
set(CPACK_INSTALL_PREFIX "/usr")
# Installed with DESTDIR, so the install scripts see the real prefix (/usr) and put /etc where it belongs.
set(CPACK_SET_DESTDIR ON)
set(CPACK_STRIP_FILES ON)

set(CPACK_DEB_COMPONENT_INSTALL ON)
set(CPACK_COMPONENTS_ALL client server)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_RELEASE 1)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_PACKAGE_SECTION "misc")
set(CPACK_DEBIAN_PACKAGE_PRIORITY "optional")

set(CPACK_DEBIAN_CLIENT_PACKAGE_NAME "kivproject")
set(CPACK_DEBIAN_CLIENT_PACKAGE_SECTION "x11")
set(CPACK_DEBIAN_CLIENT_DESCRIPTION "Department project and task platform: desktop client
 Staff log in, see their projects and tasks, create projects, dispatch
 tasks along the department's workflow, claim, report and approve them,
 and read the notices that every change writes. It talks to a kivserver.")
set(CPACK_DEBIAN_SERVER_PACKAGE_NAME "kivserver")
set(CPACK_DEBIAN_SERVER_PACKAGE_SECTION "net")
set(CPACK_DEBIAN_SERVER_DESCRIPTION "Department project and task platform: application server
 kivserver serves the KivProject clients over a framed TCP protocol (TLS
 optional), checking every statement against the schema and the member's
 rights, on an embedded SQLite database or PostgreSQL. kivsql runs one
 statement from the shell.")
# The postinst falls back to adduser where systemd-sysusers is missing.
set(CPACK_DEBIAN_SERVER_PACKAGE_DEPENDS "adduser")
set(CPACK_DEBIAN_SERVER_PACKAGE_CONTROL_EXTRA
    "${PROJECT_SOURCE_DIR}/packaging/debian/postinst;${PROJECT_SOURCE_DIR}/packaging/debian/conffiles")
set(CPACK_DEBIAN_SERVER_PACKAGE_CONTROL_STRICT_PERMISSION ON)

# Every Debian package carries its copyright and changelog in /usr/share/doc/<package>.
foreach(component client server)
  string(TOUPPER "${component}" upper)
  set(package "${CPACK_DEBIAN_${upper}_PACKAGE_NAME}")
  install(FILES "${PROJECT_SOURCE_DIR}/packaging/debian/copyright"
          DESTINATION "${CMAKE_INSTALL_DATAROOTDIR}/doc/${package}" COMPONENT ${component})
  set(changelog "${CMAKE_BINARY_DIR}/packaging/${package}/changelog.Debian")
  configure_file("${PROJECT_SOURCE_DIR}/packaging/debian/changelog.Debian.in" "${changelog}" @ONLY)
  add_custom_command(OUTPUT "${changelog}.gz" COMMAND gzip -9nkf "${changelog}" DEPENDS "${changelog}")
  add_custom_target(changelog-${package} ALL DEPENDS "${changelog}.gz")
  install(FILES "${changelog}.gz" DESTINATION "${CMAKE_INSTALL_DATAROOTDIR}/doc/${package}" COMPONENT ${component})
endforeach()

include(CPack)
