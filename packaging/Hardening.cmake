# Debian's hardening flags for every program of the build, as dpkg-buildflags gives them (with
# hardening=+all: stack protector, _FORTIFY_SOURCE, format-string checks, read-only relocations bound
# at load time), so that the packages cpack makes from any build are hardened as Debian's own. The
# optimisation, debug and file-prefix flags are left to the build type. _FORTIFY_SOURCE needs an
# optimised build, so a Debug build goes without it. The fuzz build has sanitizers of its own instead.
option(KIV_DPKG_BUILDFLAGS "Build with Debian's hardening flags (dpkg-buildflags)" ON)
find_program(KIV_DPKG_BUILDFLAGS_PROGRAM dpkg-buildflags)
if(KIV_DPKG_BUILDFLAGS AND KIV_DPKG_BUILDFLAGS_PROGRAM AND NOT KIV_FUZZ)
  function(kiv_dpkg_buildflags out name)
    execute_process(COMMAND ${CMAKE_COMMAND} -E env DEB_BUILD_MAINT_OPTIONS=hardening=+all
                            ${KIV_DPKG_BUILDFLAGS_PROGRAM} --get ${name}
                    OUTPUT_VARIABLE flags OUTPUT_STRIP_TRAILING_WHITESPACE RESULT_VARIABLE failed)
    if(failed)
      message(FATAL_ERROR "dpkg-buildflags --get ${name} failed (configure with -DKIV_DPKG_BUILDFLAGS=OFF to build without)")
    endif()
    separate_arguments(flags UNIX_COMMAND "${flags}")
    list(FILTER flags EXCLUDE REGEX "^-(g|O).*$|^-f(file|debug|macro)-prefix-map=")
    set(${out} "${flags}" PARENT_SCOPE)
  endfunction()
  kiv_dpkg_buildflags(kiv_cppflags CPPFLAGS)
  kiv_dpkg_buildflags(kiv_cxxflags CXXFLAGS)
  kiv_dpkg_buildflags(kiv_ldflags LDFLAGS)
  foreach(flag IN LISTS kiv_cppflags)
    if(flag MATCHES "^-D_FORTIFY_SOURCE")
      add_compile_options("$<$<NOT:$<CONFIG:Debug>>:${flag}>")
    else()
      add_compile_options("${flag}")
    endif()
  endforeach()
  add_compile_options(${kiv_cxxflags})
  add_link_options(${kiv_ldflags})
  message(STATUS "Hardening flags (dpkg-buildflags): ${kiv_cppflags} ${kiv_cxxflags} ${kiv_ldflags}")
endif()
