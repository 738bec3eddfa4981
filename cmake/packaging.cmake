# What a Linux installation holds, and the Debian package of it:
#   cmake --build build/release --target package   ->   build/release/kelmora_{version}_amd64.deb
# The program, its desktop entry and icons, the manual page made from the usage text, and under
# /usr/share/doc/kelmora the README, the copyright and changelog files, and an example udev rule
# that nothing activates.
include(GNUInstallDirs)
set(package_dir ${CMAKE_BINARY_DIR}/packaging)
set(doc_dir ${CMAKE_INSTALL_DATAROOTDIR}/doc/kelmora)
set(icon_theme ${CMAKE_INSTALL_DATAROOTDIR}/icons/hicolor)
# The theme's sizes; the icon is rendered at more, for the windows.
set(theme_icon_sizes 48 128 256)
file(MAKE_DIRECTORY ${package_dir})

set(CPACK_DEBIAN_PACKAGE_MAINTAINER "Kelmora developers <kelmora@example.org>" CACHE STRING
    "Maintainer named by the Debian package and its changelog")

# Debian's documentation files are compressed, without a time stamp so that builds agree.
set(man_page ${package_dir}/kelmora.1)
set(changelog ${package_dir}/changelog)
configure_file(${PROJECT_SOURCE_DIR}/packaging/changelog ${changelog} @ONLY)
add_custom_command(OUTPUT ${man_page}.gz
                   COMMAND ${CMAKE_COMMAND} -DTEXT=${PROJECT_SOURCE_DIR}/src/cli/usage.txt -DVERSION=${PROJECT_VERSION}
                           -DOUT=${man_page} -P ${PROJECT_SOURCE_DIR}/cmake/man_page.cmake
                   COMMAND gzip -9nkf ${man_page}
                   DEPENDS ${PROJECT_SOURCE_DIR}/src/cli/usage.txt ${PROJECT_SOURCE_DIR}/cmake/man_page.cmake
                   COMMENT "Making the manual page")
add_custom_command(OUTPUT ${changelog}.gz COMMAND gzip -9nkf ${changelog} DEPENDS ${changelog})
add_custom_target(kelmora_package_files ALL DEPENDS ${man_page}.gz ${changelog}.gz)

# Debian's hardening: the relocations resolved and made read-only before the program runs.
target_link_options(kelmora PRIVATE -Wl,-z,relro -Wl,-z,now)

install(TARGETS kelmora RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
# The compilers' version notes (.comment) are of no use in an installed program; Debian's own
# packaging removes them as well.
install(CODE "execute_process(COMMAND \"${CMAKE_OBJCOPY}\" --remove-section=.comment
                              \"\$ENV{DESTDIR}\${CMAKE_INSTALL_PREFIX}/${CMAKE_INSTALL_BINDIR}/kelmora\"
                              COMMAND_ERROR_IS_FATAL ANY)")
install(FILES packaging/kelmora.desktop DESTINATION ${CMAKE_INSTALL_DATAROOTDIR}/applications)
install(FILES ${KELMORA_ICON_SVG} DESTINATION ${icon_theme}/scalable/apps)
foreach(size ${theme_icon_sizes})
  install(FILES ${KELMORA_ICON_DIR}/kelmora-${size}.png DESTINATION ${icon_theme}/${size}x${size}/apps
          RENAME kelmora.png)
endforeach()
install(FILES ${man_page}.gz DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)
install(FILES README.md packaging/copyright packaging/70-kelmora.rules ${changelog}.gz DESTINATION ${doc_dir})

set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME kelmora)
set(CPACK_PACKAGE_VENDOR "Kelmora developers")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "reads, backs up and changes the eFuse of Realtek RTL8159 adapters")
set(CPACK_PACKAGE_DESCRIPTION "Kelmora reads the one-time-programmable eFuse of Realtek RTL8159 USB
10-gigabit Ethernet adapters, keeps a backup file per adapter, and plans a new
MAC address or USB serial setting as the fewest appended records. It shows the
exact cost and records before writing them, verifies the write and confirms it
after a replug. A practice mode runs the whole program on a simulated adapter.")
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION utils)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_STRIP_FILES ON)
set(CPACK_INSTALL_DEFAULT_DIRECTORY_PERMISSIONS
    OWNER_READ OWNER_WRITE OWNER_EXECUTE GROUP_READ GROUP_EXECUTE WORLD_READ WORLD_EXECUTE)
include(CPack)
