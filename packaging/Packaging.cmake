# The client's endpoints file, made from the build's own endpoints (all commented out, so that an
# unedited file changes nothing) and put in place only when there is none yet: a reinstall keeps the
# administrator's settings, as the package's conffile does on upgrade.
if(KIV_SERVER_TLS)
  set(kiv_client_tls yes)
else()
  set(kiv_client_tls no)
endif()
string(STRIP "# ca_file = ${KIV_SERVER_CA_FILE}" kiv_client_ca_line)
configure_file(${PROJECT_SOURCE_DIR}/packaging/client.conf.in ${CMAKE_BINARY_DIR}/packaging/client.conf @ONLY)
install(CODE "set(config \"\$ENV{DESTDIR}${KIV_CLIENT_CONFIG}\")
  if(EXISTS \"\${config}\")
    message(STATUS \"Keeping: \${config}\")
  else()
    message(STATUS \"Installing: \${config}\")
    get_filename_component(folder \"\${config}\" DIRECTORY)
    file(MAKE_DIRECTORY \"\${folder}\")
    file(COPY_FILE \"${CMAKE_BINARY_DIR}/packaging/client.conf\" \"\${config}\")
  endif()" COMPONENT client)

# Two Debian packages from one build (cpack -G DEB in the build folder):
#   kivproject  the desktop client, its menu entry and icon, the endpoints file and its manual page
#   kivserver   the application server, kivsql, the systemd unit, the sysusers entry, the settings
#               file, the manual pages and the documentation; its maintainer scripts create the
#               kivproject user, stop the service on removal, restart it on upgrade when it was
#               running, and on purge remove the settings (see packaging/debian/)
# Their dependencies come from dpkg-shlibdeps, so they name the libraries the programs really link.
set(CPACK_PACKAGE_NAME "kivproject")
set(CPACK_PACKAGE_VENDOR "KivProject")
set(CPACK_PACKAGE_VERSION "${PROJECT_VERSION}")
set(CPACK_PACKAGE_CONTACT "KivProject maintainers <kivproject@example.org>")
# No CPACK_PACKAGE_DESCRIPTION_SUMMARY: cpack would put it before each package's own first line, the
# package's synopsis.
set(CPACK_PACKAGING_INSTALL_PREFIX "/usr")
set(CPACK_INSTALL_PREFIX "/usr")
# Installed with DESTDIR, so the install scripts see the real prefix (/usr) and put /etc where it belongs.
set(CPACK_SET_DESTDIR ON)
set(CPACK_STRIP_FILES ON)

set(CPACK_DEB_COMPONENT_INSTALL ON)
set(CPACK_COMPONENTS_ALL client server)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
# The Debian revision is the newest entry of packaging/debian/changelog.Debian.in: a change to the
# packages of one version gets an entry there, a new version starts again at -1.
file(STRINGS "${PROJECT_SOURCE_DIR}/packaging/debian/changelog.Debian.in" kiv_changelog_top LIMIT_COUNT 1)
if(NOT kiv_changelog_top MATCHES "^@package@ \\(([^-]+)-([0-9]+)\\) ")
  message(FATAL_ERROR "packaging/debian/changelog.Debian.in: the first line names no version: ${kiv_changelog_top}")
endif()
set(kiv_changelog_version "${CMAKE_MATCH_1}")
set(CPACK_DEBIAN_PACKAGE_RELEASE "${CMAKE_MATCH_2}")
if(NOT kiv_changelog_version STREQUAL PROJECT_VERSION)
  message(FATAL_ERROR "packaging/debian/changelog.Debian.in: the newest entry is for ${kiv_changelog_version}, the "
                      "project is ${PROJECT_VERSION}: add an entry for ${PROJECT_VERSION}-1")
endif()
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_PACKAGE_SECTION "misc")
set(CPACK_DEBIAN_PACKAGE_PRIORITY "optional")

set(CPACK_DEBIAN_CLIENT_PACKAGE_NAME "kivproject")
set(CPACK_DEBIAN_CLIENT_PACKAGE_SECTION "x11")
set(CPACK_DEBIAN_CLIENT_DESCRIPTION "Department project and task platform: desktop client
Staff log in, see their projects and tasks, create projects, dispatch
tasks along the department's workflow, claim, report and approve them,
and read the notices that every change writes. It talks to a kivserver.")
# The endpoints file is the administrator's: dpkg keeps their edits on upgrade.
file(WRITE ${CMAKE_BINARY_DIR}/packaging/kivproject/conffiles "${KIV_CLIENT_CONFIG}\n")
set(CPACK_DEBIAN_CLIENT_PACKAGE_CONTROL_EXTRA "${CMAKE_BINARY_DIR}/packaging/kivproject/conffiles")
set(CPACK_DEBIAN_SERVER_PACKAGE_NAME "kivserver")
set(CPACK_DEBIAN_SERVER_PACKAGE_SECTION "net")
set(CPACK_DEBIAN_SERVER_DESCRIPTION "Department project and task platform: application server
kivserver serves the KivProject clients over a framed TCP protocol (TLS
optional), checking every statement against the schema and the member's
rights, on an embedded SQLite database or PostgreSQL. kivsql runs
statements from the shell, over one login.")
# The postinst falls back to adduser where systemd-sysusers is missing. The backup and restore steps
# of the README use the databases' own command-line tools.
set(CPACK_DEBIAN_SERVER_PACKAGE_DEPENDS "adduser")
set(CPACK_DEBIAN_SERVER_PACKAGE_RECOMMENDS "sqlite3, postgresql-client")
set(CPACK_DEBIAN_SERVER_PACKAGE_CONTROL_EXTRA "")
foreach(file postinst prerm postrm conffiles)
  list(APPEND CPACK_DEBIAN_SERVER_PACKAGE_CONTROL_EXTRA "${PROJECT_SOURCE_DIR}/packaging/debian/${file}")
endforeach()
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
