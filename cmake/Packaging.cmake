# Install layout of the three Debian packages and their CPack set-up.
#
# gravix-client (component "client"): the command-line client gravix-client,
# its man page and bash completion; what a workstation needs, no service and
# no user. gravix-server (component "server", depends on gravix-client): the
# daemon, gravix-labdb, the administrator's gravixctl when it is built, the
# systemd unit with its sysusers and tmpfiles entries,
# /etc/gravix/registry.reg and the daemon settings file
# /etc/gravix/gravix.conf, man pages, bash completion. gravix-config
# (component "config"): gravixcfg, its help and licence files, the desktop
# entry and icon. Every install rule is here, so that this one file
# describes every package.
#
# Why CPack's DEB generator and not debhelper: the install layout already is
# CMake's install rules, so one Release build and one `cpack` give all the
# packages without a second description of the same files in a debian/
# source tree; dpkg-shlibdeps still computes the library dependencies from the
# binaries (CPACK_DEBIAN_PACKAGE_SHLIBDEPS). What debhelper would add for us,
# the maintainer scripts, are in packaging/gravix-server/, written after the
# snippets Debian's own packages use.

set(CPACK_PACKAGE_CONTACT "Gravix Maintainers <maintainers@gravix.example.org>")
set(gravix_packaging ${PROJECT_SOURCE_DIR}/packaging)
set(gravix_generated ${CMAKE_BINARY_DIR}/packaging)
set(gravix_client_doc ${CMAKE_INSTALL_DATADIR}/doc/gravix-client)
set(gravix_server_doc ${CMAKE_INSTALL_DATADIR}/doc/gravix-server)
set(gravix_config_doc ${CMAKE_INSTALL_DATADIR}/doc/gravix-config)
file(MAKE_DIRECTORY ${gravix_generated})

# gzip -9n as Debian wants man pages and changelogs: best compression, no
# name or time stamp inside, so the same input gives the same bytes.
function(gravix_gzip in out)
  add_custom_command(
    OUTPUT ${out}
    COMMAND sh -c "gzip -9nc < \"$1\" > \"$2\"" sh ${in} ${out}
    DEPENDS ${in}
    VERBATIM)
endfunction()

# The changelog carries the project's version; its date is the build's
# SOURCE_DATE_EPOCH when set (scripts/package.sh sets it to the last commit's),
# which keeps the packages reproducible.
string(TIMESTAMP GRAVIX_CHANGELOG_DATE "%a, %d %b %Y %H:%M:%S +0000" UTC)
configure_file(${gravix_packaging}/changelog.in ${gravix_generated}/changelog @ONLY)
gravix_gzip(${gravix_generated}/changelog ${gravix_generated}/changelog.gz)
set(gravix_package_files ${gravix_generated}/changelog.gz)

set(gravix_client_man gravix-client.1)
set(gravix_server_man gravixsrv.8 gravix-labdb.1 gravix.conf.5)
# gravixctl's page ships once it is written.
if(EXISTS ${gravix_packaging}/man/gravixctl.8)
  list(APPEND gravix_server_man gravixctl.8)
endif()
set(gravix_config_man gravixcfg.1)
foreach(page IN LISTS gravix_client_man gravix_server_man gravix_config_man)
  gravix_gzip(${gravix_packaging}/man/${page} ${gravix_generated}/${page}.gz)
  list(APPEND gravix_package_files ${gravix_generated}/${page}.gz)
endforeach()

add_custom_target(gravix_package_files ALL DEPENDS ${gravix_package_files})

# gravix-client
install(TARGETS gravix-client RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR} COMPONENT client)
install(FILES ${gravix_generated}/gravix-client.1.gz DESTINATION ${CMAKE_INSTALL_MANDIR}/man1
        COMPONENT client)
install(FILES ${gravix_packaging}/gravix-client.bash-completion
        DESTINATION ${CMAKE_INSTALL_DATADIR}/bash-completion/completions RENAME gravix-client
        COMPONENT client)
install(FILES ${gravix_packaging}/copyright ${gravix_generated}/changelog.gz
        DESTINATION ${gravix_client_doc} COMPONENT client)

# gravix-server
install(TARGETS gravixsrv RUNTIME DESTINATION ${CMAKE_INSTALL_SBINDIR} COMPONENT server)
install(TARGETS gravix-labdb RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR} COMPONENT server)
foreach(program gravixsrv gravix-labdb)
  install(FILES ${gravix_packaging}/${program}.bash-completion
          DESTINATION ${CMAKE_INSTALL_DATADIR}/bash-completion/completions RENAME ${program}
          COMPONENT server)
endforeach()
# gravixctl, the administrator's command-line tool, with its man page (in
# gravix_server_man) and completion, once its sources are in the tree.
if(TARGET gravixctl)
  install(TARGETS gravixctl RUNTIME DESTINATION ${CMAKE_INSTALL_SBINDIR} COMPONENT server)
endif()
if(EXISTS ${gravix_packaging}/gravixctl.bash-completion)
  install(FILES ${gravix_packaging}/gravixctl.bash-completion
          DESTINATION ${CMAKE_INSTALL_DATADIR}/bash-completion/completions RENAME gravixctl
          COMPONENT server)
endif()
# Relative to the prefix (/usr in the packages); systemd reads units,
# sysusers and tmpfiles entries under /usr/lib.
set(lib lib)
install(FILES ${gravix_packaging}/systemd/gravix.service DESTINATION ${lib}/systemd/system COMPONENT server)
install(FILES ${gravix_packaging}/systemd/gravix.sysusers DESTINATION ${lib}/sysusers.d
        RENAME gravix.conf COMPONENT server)
if(EXISTS ${gravix_packaging}/systemd/gravix.tmpfiles)
  install(FILES ${gravix_packaging}/systemd/gravix.tmpfiles DESTINATION ${lib}/tmpfiles.d
          RENAME gravix.conf COMPONENT server)
endif()
# /etc whatever the prefix: gravixsrv and gravixcfg read this very path.
install(FILES ${gravix_packaging}/registry.reg DESTINATION /etc/gravix COMPONENT server)
# The daemon's own settings, shipped with every line commented.
install(FILES ${gravix_packaging}/gravix.conf DESTINATION /etc/gravix COMPONENT server)
foreach(page IN LISTS gravix_server_man)
  string(REGEX MATCH "[0-9]$" section ${page})
  install(FILES ${gravix_generated}/${page}.gz DESTINATION ${CMAKE_INSTALL_MANDIR}/man${section}
          COMPONENT server)
endforeach()
install(FILES ${gravix_packaging}/copyright ${gravix_generated}/changelog.gz
        DESTINATION ${gravix_server_doc} COMPONENT server)
install(FILES ${gravix_packaging}/lintian/gravix-server
        DESTINATION ${CMAKE_INSTALL_DATADIR}/lintian/overrides COMPONENT server)

# gravix-config
if(GRAVIX_BUILD_CONFIG)
  install(TARGETS gravixcfg RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR} COMPONENT config)
  # Installed, the help and licence documents live in the shared data folder,
  # where gravixcfg looks when they are not beside it.
  install(FILES ${PROJECT_SOURCE_DIR}/config/Gravixcfg.html ${PROJECT_SOURCE_DIR}/config/EULA.DOC
          DESTINATION ${CMAKE_INSTALL_DATADIR}/gravix COMPONENT config)
  install(FILES ${gravix_generated}/gravixcfg.1.gz DESTINATION ${CMAKE_INSTALL_MANDIR}/man1 COMPONENT config)
  install(FILES ${gravix_packaging}/gravixcfg.desktop DESTINATION ${CMAKE_INSTALL_DATADIR}/applications
          COMPONENT config)
  install(FILES ${gravix_packaging}/icons/gravixcfg.svg
          DESTINATION ${CMAKE_INSTALL_DATADIR}/icons/hicolor/scalable/apps COMPONENT config)
  # Rendered with the tool (config/), which builds them into its window icon.
  foreach(png IN LISTS gravix_icon_pngs)
    get_filename_component(sizedir ${png} DIRECTORY)
    get_filename_component(size ${sizedir} NAME)
    install(FILES ${png} DESTINATION ${CMAKE_INSTALL_DATADIR}/icons/hicolor/${size}/apps COMPONENT config)
  endforeach()
  install(FILES ${gravix_packaging}/copyright ${gravix_generated}/changelog.gz
          DESTINATION ${gravix_config_doc} COMPONENT config)
  install(FILES ${gravix_packaging}/lintian/gravix-config
          DESTINATION ${CMAKE_INSTALL_DATADIR}/lintian/overrides COMPONENT config)
endif()

# CPack: one .deb per component, named by Debian's convention
# (gravix-server_1.0.0.5_amd64.deb).
set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME gravix)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_VENDOR "Quenda Lab")
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_STRIP_FILES TRUE)
set(CPACK_DEB_COMPONENT_INSTALL ON)
set(CPACK_COMPONENTS_ALL client server)
if(GRAVIX_BUILD_CONFIG)
  list(APPEND CPACK_COMPONENTS_ALL config)
endif()
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
# Library dependencies come from the binaries; what no binary shows is
# listed below, each with its reason.
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_ENABLE_COMPONENT_DEPENDS ON)
set(CPACK_DEBIAN_PACKAGE_CONTROL_STRICT_PERMISSION TRUE)

set(CPACK_DEBIAN_CLIENT_PACKAGE_NAME gravix-client)
set(CPACK_DEBIAN_CLIENT_PACKAGE_SECTION net)
set(CPACK_COMPONENT_CLIENT_DESCRIPTION
"command-line client for the Gravix network server
gravix-client talks to a Gravix server (gravixsrv) on the laboratory's LAN,
in plain TCP or in TLS: it prints an experiment's summary, record and
measurements, the finished experiments and the rows of any table (as a
table, tab- or comma-separated values or JSON), sets an experiment's status
and checks an experiment's password. For the workstations: it needs no
server, service or system user on the machine it runs on.")

set(CPACK_DEBIAN_SERVER_PACKAGE_NAME gravix-server)
set(CPACK_DEBIAN_SERVER_PACKAGE_SECTION net)
# gravix-client of the same version comes from the component dependency.
set(CPACK_COMPONENT_SERVER_DEPENDS client)
# The maintainer scripts run systemd-sysusers and systemd-tmpfiles.
set(CPACK_DEBIAN_SERVER_PACKAGE_DEPENDS
    "systemd | systemd-standalone-sysusers | systemd-sysusers, systemd | systemd-standalone-tmpfiles | systemd-tmpfiles")
set(CPACK_DEBIAN_SERVER_PACKAGE_CONTROL_EXTRA
    ${gravix_packaging}/gravix-server/conffiles
    ${gravix_packaging}/gravix-server/postinst
    ${gravix_packaging}/gravix-server/prerm
    ${gravix_packaging}/gravix-server/postrm)
set(CPACK_COMPONENT_SERVER_DESCRIPTION
"network server for a laboratory's experiment database
Gravix gives the laboratory workstations on a LAN access to the experiment
database of the Quenda Lab laboratory application. gravixsrv serves a small
binary TCP protocol: a password handshake, then requests that stream records
and measurements, set an experiment's status and check an experiment's
password. It runs as the systemd service gravix.service under its own system
user and reads the database from /var/lib/gravix/lab.
.
This package also holds gravixctl, the administrator's command line, which
shows and sets the server's settings, starts and stops the service and
checks an installation from a shell, and gravix-labdb, which makes demo lab
databases and encrypts or decrypts values with the cipher the server shares
with the laboratory application; it depends on gravix-client, the
command-line client.")

set(CPACK_DEBIAN_CONFIG_PACKAGE_NAME gravix-config)
set(CPACK_DEBIAN_CONFIG_PACKAGE_SECTION admin)
# Qt finds its platform plugins at run time, so no binary names them; without
# one the tool cannot open a window.
set(CPACK_DEBIAN_CONFIG_PACKAGE_DEPENDS "qt6-qpa-plugins")
set(CPACK_COMPONENT_CONFIG_DEPENDS server)
set(CPACK_COMPONENT_CONFIG_DESCRIPTION
"administrator's tool for the Gravix network server
gravixcfg edits the Gravix server's settings in the laboratory's experiment
database (port, server password, debug log), starts, stops and queries the
gravix service, checks whether a port is free or scans the private port
range, and shows help, version and licence information.")

include(CPack)
