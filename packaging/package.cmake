# What an installed Nookvale needs beside its two programs, and the Debian package (CPack DEB).
# Included from the top-level CMakeLists.txt; the versions below all come from project().

set(NV_MAINTAINER "The Nookvale developers <desk@nookvale.app>")
set(NV_PKG_OUT ${CMAKE_BINARY_DIR}/packaging)
execute_process(COMMAND date -u -R -d "${NV_RELEASE_DATE} 12:00"
  OUTPUT_VARIABLE NV_RELEASE_DATE_RFC2822 OUTPUT_STRIP_TRAILING_WHITESPACE COMMAND_ERROR_IS_FATAL ANY)

configure_file(${CMAKE_CURRENT_LIST_DIR}/app.nookvale.desk.metainfo.xml.in ${NV_PKG_OUT}/app.nookvale.desk.metainfo.xml @ONLY)
configure_file(${CMAKE_CURRENT_LIST_DIR}/nookvale.1.in ${NV_PKG_OUT}/nookvale.1 @ONLY)
configure_file(${CMAKE_CURRENT_LIST_DIR}/changelog.in ${NV_PKG_OUT}/changelog @ONLY)

# Icon sizes are rendered from the one SVG; man page and changelog are compressed as Debian wants
# (-9, no name or time stamp, so the same sources give the same bytes).
find_program(NV_RSVG_CONVERT rsvg-convert REQUIRED)
find_program(NV_GZIP gzip REQUIRED)
set(NV_ICON_SVG ${CMAKE_CURRENT_LIST_DIR}/app.nookvale.desk.svg)
set(NV_ICON_SIZES 32 48 64 128 256)
set(NV_PKG_FILES)
foreach(size IN LISTS NV_ICON_SIZES)
  set(png ${NV_PKG_OUT}/icons/${size}/app.nookvale.desk.png)
  add_custom_command(OUTPUT ${png}
    COMMAND ${CMAKE_COMMAND} -E make_directory ${NV_PKG_OUT}/icons/${size}
    COMMAND ${NV_RSVG_CONVERT} -w ${size} -h ${size} -o ${png} ${NV_ICON_SVG}
    DEPENDS ${NV_ICON_SVG} VERBATIM)
  list(APPEND NV_PKG_FILES ${png})
  install(FILES ${png} DESTINATION ${CMAKE_INSTALL_DATADIR}/icons/hicolor/${size}x${size}/apps)
endforeach()
foreach(doc nookvale.1 changelog)
  add_custom_command(OUTPUT ${NV_PKG_OUT}/${doc}.gz
    COMMAND ${NV_GZIP} -9nkf ${NV_PKG_OUT}/${doc}
    DEPENDS ${NV_PKG_OUT}/${doc} VERBATIM)
  list(APPEND NV_PKG_FILES ${NV_PKG_OUT}/${doc}.gz)
endforeach()
add_custom_target(nvpackaging ALL DEPENDS ${NV_PKG_FILES})

install(FILES ${NV_ICON_SVG} DESTINATION ${CMAKE_INSTALL_DATADIR}/icons/hicolor/scalable/apps)
install(FILES ${CMAKE_CURRENT_LIST_DIR}/app.nookvale.desk.desktop DESTINATION ${CMAKE_INSTALL_DATADIR}/applications)
install(FILES ${NV_PKG_OUT}/app.nookvale.desk.metainfo.xml DESTINATION ${CMAKE_INSTALL_DATADIR}/metainfo)
install(FILES ${NV_PKG_OUT}/nookvale.1.gz DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)
install(FILES ${CMAKE_CURRENT_LIST_DIR}/copyright ${NV_PKG_OUT}/changelog.gz
  DESTINATION ${CMAKE_INSTALL_DATADIR}/doc/nookvale)

set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME nookvale)
set(CPACK_PACKAGE_VENDOR "The Nookvale developers")
set(CPACK_PACKAGE_CONTACT "${NV_MAINTAINER}")
set(CPACK_PACKAGE_HOMEPAGE_URL "https://nookvale.app/")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "small always-on-top desktop companion with chat and office tools")
# Debian wants the long description in lines of at most 80 characters.
string(JOIN "\n" CPACK_PACKAGE_DESCRIPTION
  "Nookvale sits in a corner of the screen as a tiny drawn hall that opens into"
  "a strip on the bottom edge, where the people online stand as little figures."
  "It offers one shared chat room, whispers, friends, a mailbox and game"
  "invitations."
  "."
  "It also carries thirteen office document tools that work on the local"
  "machine (PDF conversion, merging, splitting, compression, passwords, page"
  "images, text recognition, HEIC photos, Word and slide output) and an"
  "end-to-end encrypted one-file transfer over the local network.")
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_STRIP_FILES ON)
set(CPACK_PACKAGE_DIRECTORY ${CMAKE_BINARY_DIR}/dist)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_MAINTAINER "${NV_MAINTAINER}")
set(CPACK_DEBIAN_PACKAGE_SECTION net)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
# Libraries come from dpkg-shlibdeps; these are what the binaries load or run without linking:
# the X11 platform plugin, the English text-recognition data and the page-orientation data
# (without it a turned scan cannot be read upright).
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
# libheif1 is opened by the helper when a HEIC comes, so the library scan does not see it.
set(CPACK_DEBIAN_PACKAGE_DEPENDS "qt6-qpa-plugins, tesseract-ocr-eng, tesseract-ocr-osd, libheif1")
# Optional at run time: documents -> PDF, Chinese text recognition, the pages' Chinese text,
# opening folders and web addresses.
set(CPACK_DEBIAN_PACKAGE_RECOMMENDS
  "libreoffice-writer-nogui | libreoffice-writer, tesseract-ocr-chi-sim, fonts-noto-cjk, xdg-utils, qt6-translations-l10n")
include(CPack)
