# SPDX-License-Identifier: MIT
# Cross-building for 64-bit ARM Linux (Raspberry Pi OS, Debian arm64) with
# Debian's cross toolchain and the :arm64 libraries installed through
# multiarch (scripts/build-arm64 does it in a Debian 12 root of its own).
set(CMAKE_SYSTEM_NAME Linux)
set(CMAKE_SYSTEM_PROCESSOR aarch64)
set(CMAKE_C_COMPILER aarch64-linux-gnu-gcc)
set(CMAKE_CXX_COMPILER aarch64-linux-gnu-g++)
set(CMAKE_LIBRARY_ARCHITECTURE aarch64-linux-gnu)
set(ENV{PKG_CONFIG_LIBDIR} /usr/lib/aarch64-linux-gnu/pkgconfig:/usr/share/pkgconfig)
set(wxWidgets_CONFIG_EXECUTABLE /usr/lib/aarch64-linux-gnu/wx/config/gtk3-unicode-3.2)
# The Debian packages' architecture.
set(CPACK_DEBIAN_PACKAGE_ARCHITECTURE arm64)
