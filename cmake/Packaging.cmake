# Debian packages from the install rules (cpack -G DEB in the build tree; scripts/package):
# "ponderix", the window program with its desktop entry, icon and manual, and
# "ponderix-collect", the collector and the tools with the service's unit, its user and the
# example installation settings. Only with PONDERIX_PACKAGING, since the service's files go to
# absolute places (/etc, /lib/systemd) that a desktop install under ~/.local must not touch.
include(GNUInstallDirs)
set(packaging_dir ${PROJECT_SOURCE_DIR}/packaging)

install(FILES ${packaging_dir}/ponderix-collect@.service DESTINATION /lib/systemd/system
        COMPONENT collect)
install(FILES ${packaging_dir}/ponderix-collect.sysusers DESTINATION /usr/lib/sysusers.d
        RENAME ponderix-collect.conf COMPONENT collect)
install(FILES ${packaging_dir}/ponderix.conf DESTINATION /etc/ponderix COMPONENT collect)
install(DIRECTORY DESTINATION /etc/ponderix/collect COMPONENT collect)
install(FILES ${PROJECT_SOURCE_DIR}/README.md
        DESTINATION ${CMAKE_INSTALL_DATADIR}/doc/ponderix-collect COMPONENT collect)

# Debian wants a copyright file and a compressed changelog in each package's documentation.
set(changelog ${PROJECT_BINARY_DIR}/packaging/changelog)
file(WRITE ${changelog}
     "ponderix (${PROJECT_VERSION}) stable; urgency=medium\n\n"
     "  * Release ${PROJECT_VERSION}.\n\n"
     " -- ${PONDERIX_MAINTAINER}  Sun, 03 Jan 2027 00:00:00 +0000\n")
add_custom_command(OUTPUT ${changelog}.gz
    COMMAND gzip -n -9 -c ${changelog} > ${changelog}.gz
    DEPENDS ${changelog} VERBATIM)
add_custom_target(ponderix_changelog ALL DEPENDS ${changelog}.gz)
foreach(pair window:ponderix collect:ponderix-collect)
    string(REPLACE ":" ";" pair ${pair})
    list(GET pair 0 component)
    list(GET pair 1 package)
    install(FILES ${packaging_dir}/copyright ${changelog}.gz
            DESTINATION ${CMAKE_INSTALL_DATADIR}/doc/${package} COMPONENT ${component})
    # The UNO runtime is bootstrapped from LibreOffice's own program folder, which the
    # programs' run path names on purpose.
    file(WRITE ${PROJECT_BINARY_DIR}/packaging/overrides/${package}
         "${package}: custom-library-search-path RUNPATH /usr/lib/libreoffice/program *\n")
    install(FILES ${PROJECT_BINARY_DIR}/packaging/overrides/${package}
            DESTINATION ${CMAKE_INSTALL_DATADIR}/lintian/overrides COMPONENT ${component})
endforeach()

# A manual page for each program from its --help and --version.
find_program(PONDERIX_HELP2MAN help2man REQUIRED)
set(man_pages)
foreach(pair
        "ponderix:window:collect weighing data into a live spreadsheet"
        "ponderix-collect:collect:collect weighing data without windows"
        "ponderix-config:collect:read, write and check Ponderix configuration files"
        "ponderix-journal:collect:show what the Ponderix journal holds"
        "ponderix-terminal:collect:a simulated scale terminal")
    string(REPLACE ":" ";" pair "${pair}")
    list(GET pair 0 program)
    list(GET pair 1 component)
    list(GET pair 2 summary)
    set(page ${PROJECT_BINARY_DIR}/packaging/man/${program}.1)
    add_custom_command(OUTPUT ${page}.gz
        COMMAND ${CMAKE_COMMAND} -E make_directory ${PROJECT_BINARY_DIR}/packaging/man
        COMMAND ${CMAKE_COMMAND} -E env QT_QPA_PLATFORM=offscreen
                ${PONDERIX_HELP2MAN} --no-info --section=1 --name=${summary}
                --output=${page} $<TARGET_FILE:${program}>
        COMMAND gzip -n -9 -f ${page}
        DEPENDS ${program} VERBATIM)
    list(APPEND man_pages ${page}.gz)
    install(FILES ${page}.gz DESTINATION ${CMAKE_INSTALL_MANDIR}/man1 COMPONENT ${component})
endforeach()
add_custom_target(ponderix_man_pages ALL DEPENDS ${man_pages})

set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME ponderix)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_VENDOR "Veltmark Scales")
set(CPACK_PACKAGE_CONTACT "${PONDERIX_MAINTAINER}")
# Each package's description begins with its own summary line. CPackDeb puts a summary that is
# not CPack's default in front of every description, so the default is left in place.
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "${CMAKE_PROJECT_NAME} built using CMake")
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_DEB_COMPONENT_INSTALL ON)
set(CPACK_COMPONENTS_ALL window collect)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION misc)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
# The UNO libraries are found through the program's run path into LibreOffice's own folder.
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS_PRIVATE_DIRS /usr/lib/libreoffice/program)
set(CPACK_DEBIAN_PACKAGE_CONTROL_STRICT_PERMISSION ON)
set(CPACK_STRIP_FILES ON)

set(CPACK_DEBIAN_WINDOW_PACKAGE_NAME ponderix)
set(CPACK_DEBIAN_WINDOW_PACKAGE_DEPENDS "libreoffice-calc")
set(CPACK_DEBIAN_WINDOW_PACKAGE_SECTION science)
string(CONCAT CPACK_COMPONENT_WINDOW_DESCRIPTION
    "weighing data from scale terminals into a live spreadsheet\n"
    "Ponderix collects the data strings of up to 100 scale terminals, over TCP\n"
    "or serial ports, into a LibreOffice Calc workbook that stays open while the\n"
    "rows arrive. This package holds the window program, its desktop entry and\n"
    "the operator's manual.")
set(CPACK_DEBIAN_COLLECT_PACKAGE_NAME ponderix-collect)
set(CPACK_DEBIAN_COLLECT_PACKAGE_DEPENDS
    "libreoffice-calc-nogui | libreoffice-calc, systemd | systemd-standalone-sysusers | systemd-sysusers")
set(CPACK_DEBIAN_COLLECT_PACKAGE_SECTION science)
string(CONCAT CPACK_COMPONENT_COLLECT_DESCRIPTION
    "weighing data collection without windows, as a service\n"
    "The collector runs a Ponderix collection unattended: from scale terminals\n"
    "over TCP or serial ports into a headless LibreOffice Calc workbook, with\n"
    "its journal and its PostgreSQL and MQTT outputs. It comes with the systemd\n"
    "unit ponderix-collect@.service, the user it runs as, and the tools\n"
    "ponderix-config, ponderix-journal and ponderix-terminal.")
set(CPACK_DEBIAN_COLLECT_PACKAGE_CONTROL_EXTRA
    ${packaging_dir}/debian/postinst ${packaging_dir}/debian/prerm
    ${packaging_dir}/debian/postrm ${packaging_dir}/debian/conffiles)
include(CPack)
