# The app's files, in the package skerrow.
set(SKERROW_APP_ID dev.skerrow.Skerrow)

install(TARGETS skerrow RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
# The app runs its tunnel client from <bin>/../libexec/skerrow/cloudflared. Every profile ships
# ours: the service of every build, local, hosted or self-run, is skerrow-link-service, whose
# tunnel transport only our client speaks.
install(TARGETS skerrow-tunnel-client RUNTIME DESTINATION ${CMAKE_INSTALL_LIBEXECDIR}/skerrow)
install(FILES ${SKERROW_PACKAGING_DIR}/${SKERROW_APP_ID}.desktop
        DESTINATION ${CMAKE_INSTALL_DATADIR}/applications)
# A call on the session bus starts the app when it is not running; the desktop entry is
# activated the same way.
# The service names the executable by its full path, which the prefix of the install decides
# (the .deb's differs from the build's), so the file is made when installing.
set(skerrow_service_file ${CMAKE_CURRENT_BINARY_DIR}/packaging/${SKERROW_APP_ID}.service)
install(CODE "
  set(SKERROW_SERVICE_EXEC \"\${CMAKE_INSTALL_PREFIX}/${CMAKE_INSTALL_BINDIR}/skerrow\")
  configure_file(\"${SKERROW_PACKAGING_DIR}/${SKERROW_APP_ID}.service.in\"
                 \"${skerrow_service_file}\" @ONLY)")
install(FILES ${skerrow_service_file}
        DESTINATION ${CMAKE_INSTALL_DATADIR}/dbus-1/services)
install(FILES ${SKERROW_PACKAGING_DIR}/skerrow.bash-completion
        DESTINATION ${CMAKE_INSTALL_DATADIR}/bash-completion/completions RENAME skerrow)
install(FILES ${SKERROW_PACKAGING_DIR}/${SKERROW_APP_ID}.svg
        DESTINATION ${CMAKE_INSTALL_DATADIR}/icons/hicolor/scalable/apps)
install(FILES ${SKERROW_PACKAGING_DIR}/${SKERROW_APP_ID}.metainfo.xml
        DESTINATION ${CMAKE_INSTALL_DATADIR}/metainfo)

skerrow_gzip_for_package(${SKERROW_PACKAGING_DIR}/changelog app/changelog.gz app_changelog)
skerrow_gzip_for_package(${SKERROW_PACKAGING_DIR}/skerrow.1 app/skerrow.1.gz app_manpage)
install(FILES ${app_manpage} DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)
install(FILES ${SKERROW_PACKAGING_DIR}/copyright ${app_changelog}
        DESTINATION ${CMAKE_INSTALL_DATAROOTDIR}/doc/skerrow)

set(CPACK_DEBIAN_APP_PACKAGE_NAME skerrow)
set(CPACK_DEBIAN_APP_DESCRIPTION
    "tray utility that shares local web apps on public links\n\
Skerrow finds the web servers running on this machine, names each after its\n\
project, framework or page title, and shares any of them on a public HTTPS\n\
link with one click, from an icon in the desktop's tray.")
# The tools the port scan runs, the platform plugin that shows the tray icon, the SQLite driver
# of the request history, the image plugin for SVG favicons and the Wayland platform plugin.
set(CPACK_DEBIAN_APP_PACKAGE_DEPENDS "lsof, procps, qt6-qpa-plugins, libqt6sql6-sqlite")
set(CPACK_DEBIAN_APP_PACKAGE_RECOMMENDS "libqt6svg6, qt6-wayland")
