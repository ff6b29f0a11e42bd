# The Debian package of what cmake --install puts in place (scripts/package, and the
# package tests). Its Depends line comes from dpkg-shlibdeps, which reads the shared
# libraries that the program links; Qt's platform plugins are loaded at run time, not
# linked, and come with libqt6gui6, which recommends qt6-qpa-plugins.
set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME tarnel)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_CONTACT "Tarnel developers")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "sound-card impedance (LCR) meter")
# CPackDeb indents the lines of the long description; they stay short for dpkg's list.
set(CPACK_PACKAGE_DESCRIPTION
    "Tarnel turns an ordinary sound card into an impedance meter for inductors,
capacitors and resistors. It plays a multi-sine test signal on the line output,
records both ends of a reference resistor on the stereo line input and reports
the component's impedance at ten frequencies and its inductance or capacitance.
Without a real sound card it runs on a simulated one.")
set(CPACK_DEBIAN_PACKAGE_SECTION science)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_STRIP_FILES ON)
include(CPack)
