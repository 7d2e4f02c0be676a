# What `cmake --install` puts in place and what `cpack -G DEB` packs: the program, its
# icon and its desktop entry (so file managers offer it for .xls/.xlsx/.xlsm files).
include(GNUInstallDirs)

install(TARGETS korvane RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
install(FILES ${CMAKE_SOURCE_DIR}/resources/korvane.desktop DESTINATION ${CMAKE_INSTALL_DATADIR}/applications)
install(FILES ${CMAKE_SOURCE_DIR}/resources/korvane.png
        DESTINATION ${CMAKE_INSTALL_DATADIR}/icons/hicolor/48x48/apps)
install(FILES ${CMAKE_SOURCE_DIR}/README.md DESTINATION ${CMAKE_INSTALL_DOCDIR})

set(CPACK_PACKAGE_NAME korvane)
set(CPACK_PACKAGE_VENDOR "Sulmarind")
set(CPACK_PACKAGE_CONTACT "Sulmarind <support@sulmarind.example>")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "Excel 工作簿批量处理：拆分、合并工作簿与工作表，拆分或合并单元格")
set(CPACK_PACKAGE_DESCRIPTION
    "A desktop batch utility for .xls/.xlsx workbooks with its own spreadsheet engine: unite or merge workbooks, split sheets by rows or by a column, split every sheet into a workbook, unmerge or merge cells, insert sheets into many workbooks; windows in Chinese and a command line.")
set(CPACK_PACKAGE_INSTALL_DIRECTORY korvane)
set(CPACK_STRIP_FILES ON)
set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION utils)
set(CPACK_DEBIAN_PACKAGE_HOMEPAGE "https://sulmarind.example/korvane/")
# The libraries come from dpkg-shlibdeps where it is installed (dpkg-dev); Qt's platform
# plugins are loaded at run time, so no library names them.
find_program(KORVANE_DPKG_SHLIBDEPS dpkg-shlibdeps)
if(KORVANE_DPKG_SHLIBDEPS)
  set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
  set(CPACK_DEBIAN_PACKAGE_DEPENDS "qt6-qpa-plugins")
else()
  set(CPACK_DEBIAN_PACKAGE_DEPENDS
      "libqt6widgets6, libqt6gui6, libqt6core6, qt6-qpa-plugins, libpugixml1v5, libdeflate0, zlib1g")
endif()
# Qt's own texts in Chinese and a font that shows Chinese.
set(CPACK_DEBIAN_PACKAGE_RECOMMENDS "qt6-translations-l10n, fonts-wqy-microhei | fonts-noto-cjk")
include(CPack)
