# The link service's files, in the package skerrow-link-service. `cmake --install` leaves them
# out unless asked for with `--component link_service`: they include a file in /etc.
set(service_dir ${SKERROW_PACKAGING_DIR}/link-service)

install(TARGETS skerrow-link-service RUNTIME DESTINATION ${CMAKE_INSTALL_SBINDIR}
        COMPONENT link_service EXCLUDE_FROM_ALL)
install(FILES ${service_dir}/skerrow-link-service.service DESTINATION lib/systemd/system
        COMPONENT link_service EXCLUDE_FROM_ALL)
install(FILES ${service_dir}/skerrow-link-service.sysusers DESTINATION lib/sysusers.d
        RENAME skerrow-link-service.conf COMPONENT link_service EXCLUDE_FROM_ALL)
install(FILES ${service_dir}/skerrow-link-service.default DESTINATION /etc/default
        RENAME skerrow-link-service COMPONENT link_service EXCLUDE_FROM_ALL)
install(PROGRAMS ${service_dir}/certbot-deploy-hook
        DESTINATION ${CMAKE_INSTALL_LIBEXECDIR}/skerrow-link-service
        COMPONENT link_service EXCLUDE_FROM_ALL)

skerrow_gzip_for_package(${service_dir}/changelog link-service/changelog.gz service_changelog)
skerrow_gzip_for_package(${service_dir}/skerrow-link-service.8 link-service/skerrow-link-service.8.gz
                         service_manpage)
install(FILES ${service_manpage} DESTINATION ${CMAKE_INSTALL_MANDIR}/man8
        COMPONENT link_service EXCLUDE_FROM_ALL)
install(FILES ${SKERROW_PACKAGING_DIR}/copyright ${service_changelog}
        DESTINATION ${CMAKE_INSTALL_DATAROOTDIR}/doc/skerrow-link-service
        COMPONENT link_service EXCLUDE_FROM_ALL)

set(CPACK_DEBIAN_LINK_SERVICE_PACKAGE_NAME skerrow-link-service)
set(CPACK_DEBIAN_LINK_SERVICE_DESCRIPTION
    "link service for Skerrow, run on a public machine\n\
The service behind Skerrow's public links: it registers the installs of the\n\
Skerrow app, makes and ends their links, and serves every link at\n\
https://<name>.<domain>/ on one port, carrying each visitor's request through\n\
the tunnel of the install that owns the link. A sandboxed systemd unit runs\n\
it; certbot obtains its wildcard certificate.")
# systemd runs the unit and makes the group of the TLS key (sysusers). The tools that the
# maintainer scripts use on the unit come with init-system-helpers, which is essential.
set(CPACK_DEBIAN_LINK_SERVICE_PACKAGE_DEPENDS "systemd")
set(CPACK_DEBIAN_LINK_SERVICE_PACKAGE_RECOMMENDS "certbot")
set(CPACK_DEBIAN_LINK_SERVICE_PACKAGE_CONTROL_EXTRA
    ${service_dir}/conffiles ${service_dir}/postinst ${service_dir}/prerm ${service_dir}/postrm)
