# The manual pages of KivProject, kivserver and kivsql, made from the built programs' --help
# (packaging/man/make-manpage.sh) and the hand-written sections beside them (FILES, SEE ALSO, ...), so
# that they say what the programs say. Installed compressed under share/man/man1, in the packages.
include(GNUInstallDirs)
set(kiv_man_source "${PROJECT_SOURCE_DIR}/packaging/man")
set(kiv_man_build "${CMAKE_BINARY_DIR}/man")
# The paths as the packages install them; the README tells where another prefix puts them.
set(KIV_SERVER_CONFIG_SHOWN "/etc/kivproject/kivserver.conf")
set(KIV_DOC_SHOWN "/usr/share/doc/KivProject")
# SOURCE_DATE_EPOCH, when set, gives the date, for builds that come out the same.
string(TIMESTAMP kiv_man_date "%Y-%m-%d" UTC)

set(kiv_man_pages "")
# kiv_man_page(PROGRAM_TARGET TITLE SUMMARY COMPONENT [with-commands])
function(kiv_man_page target title summary component)
  set(extra "${kiv_man_build}/${title}.extra")
  configure_file("${kiv_man_source}/${title}.extra.in" "${extra}" @ONLY)
  set(page "${kiv_man_build}/${title}.1.gz")
  add_custom_command(
    OUTPUT "${page}"
    COMMAND sh "${kiv_man_source}/make-manpage.sh" "${page}" "$<TARGET_FILE:${target}>" "${title}" 1
            "${kiv_man_date}" "KivProject ${PROJECT_VERSION}" "${summary}" "${extra}" ${ARGN}
    DEPENDS ${target} "${kiv_man_source}/make-manpage.sh" "${kiv_man_source}/help2roff.awk" "${extra}"
    COMMENT "Making the manual page ${title}(1)"
    VERBATIM)
  install(FILES "${page}" DESTINATION "${CMAKE_INSTALL_MANDIR}/man1" COMPONENT ${component})
  set(kiv_man_pages ${kiv_man_pages} "${page}" PARENT_SCOPE)
endfunction()

kiv_man_page(KivProject KivProject "desktop client of the department's project and task platform" client)
kiv_man_page(kivserver kivserver "application server of the KivProject platform" server with-commands)
kiv_man_page(kivsql kivsql "run SQL statements on a KivProject server from the command line" server)
add_custom_target(manpages ALL DEPENDS ${kiv_man_pages})
