# Runs at install time (cmake --install, cpack), after the server's other files: the systemd unit, made
# from packaging/kivserver.service.in with the paths of the prefix installed to, and the settings file,
# copied from the example only when there is none yet, so a reinstall keeps an administrator's settings.
# Set by the caller: KIV_SOURCE_DIR, and the relative or absolute KIV_BINDIR, KIV_DOCDIR, KIV_SYSCONFDIR,
# KIV_UNIT_DIR as configured, and KIV_MADE_DIR, a folder of the build for the unit as made.

function(kiv_full_path out dir)
  if(IS_ABSOLUTE "${dir}")
    set(${out} "${dir}" PARENT_SCOPE)
  else()
    set(${out} "${CMAKE_INSTALL_PREFIX}/${dir}" PARENT_SCOPE)
  endif()
endfunction()

kiv_full_path(CMAKE_INSTALL_FULL_BINDIR "${KIV_BINDIR}")
kiv_full_path(CMAKE_INSTALL_FULL_DOCDIR "${KIV_DOCDIR}")
kiv_full_path(unit_dir "${KIV_UNIT_DIR}")
# The settings live under /etc for the system's own prefixes, as GNUInstallDirs has it.
if(IS_ABSOLUTE "${KIV_SYSCONFDIR}")
  set(sysconf "${KIV_SYSCONFDIR}")
elseif(CMAKE_INSTALL_PREFIX STREQUAL "/usr" OR CMAKE_INSTALL_PREFIX STREQUAL "/")
  set(sysconf "/etc")
elseif(CMAKE_INSTALL_PREFIX MATCHES "^/opt/")
  set(sysconf "/etc${CMAKE_INSTALL_PREFIX}")
else()
  set(sysconf "${CMAKE_INSTALL_PREFIX}/${KIV_SYSCONFDIR}")
endif()
set(KIV_SERVER_CONFIG "${sysconf}/kivproject/kivserver.conf")

set(made "${KIV_MADE_DIR}/kivserver.service.made")
configure_file("${KIV_SOURCE_DIR}/packaging/kivserver.service.in" "${made}/kivserver.service" @ONLY)
file(INSTALL DESTINATION "${unit_dir}" TYPE FILE FILES "${made}/kivserver.service")

set(config "$ENV{DESTDIR}${KIV_SERVER_CONFIG}")
if(NOT EXISTS "${config}")
  message(STATUS "Installing: ${config} (from the example)")
  get_filename_component(config_dir "${config}" DIRECTORY)
  file(MAKE_DIRECTORY "${config_dir}")
  file(COPY_FILE "${KIV_SOURCE_DIR}/packaging/kivserver.conf.example" "${config}")
else()
  message(STATUS "Keeping: ${config}")
endif()
