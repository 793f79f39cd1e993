# SPDX-License-Identifier: GPL-3.0-or-later
# The Debian package: `cpack -G DEB` in a build tree (scripts/package), whatever prefix that
# tree was configured with.
set(CPACK_PACKAGE_NAME lumivo)
set(CPACK_PACKAGE_VENDOR LumivoNorvale)
set(CPACK_PACKAGE_CONTACT "LumivoNorvale developers <lumivo@lumivo.example>")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY
    "batch lookup of the province, city and carrier of Chinese mobile numbers")
set(CPACK_PACKAGE_DESCRIPTION
    "LumivoNorvale checks lists of Chinese mobile numbers: it imports them from\n\
text files or spreadsheets, looks each one up, shows its province, city and\n\
carrier, and exports the results as text, Excel or CSV.\n\
.\n\
It answers from open number data installed with it, so it needs no network.\n\
The lookup service lumivo-service, with its systemd unit, serves the same\n\
data to a team.\n\
.\n\
批量查询中国手机号码的归属地（省份、城市）和运营商，离线可用。")
# The unit's ExecStart is written at install time from CMAKE_INSTALL_PREFIX, which must be the
# real /usr, not the staging folder: so cpack installs to /usr under DESTDIR, whatever prefix
# the tree has for `cmake --install`.
set(CPACK_SET_DESTDIR ON)
set(CPACK_INSTALL_PREFIX /usr)
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION utils)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
# Loaded at run time, so dpkg-shlibdeps cannot see them: Qt's window-system plugins, and the
# CJK face and Qt's Chinese texts the windows are drawn with.
set(CPACK_DEBIAN_PACKAGE_DEPENDS "qt6-qpa-plugins")
set(CPACK_DEBIAN_PACKAGE_RECOMMENDS "fonts-noto-cjk, qt6-translations-l10n")
set(CPACK_DEBIAN_PACKAGE_CONTROL_STRICT_PERMISSION ON)
set(CPACK_STRIP_FILES ON)
include(CPack)
