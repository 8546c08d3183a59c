# SPDX-License-Identifier: MIT
# Installs the Debian packages the build and the tests need, if missing.
# Sourced by scripts/run and scripts/test.

OSC_BUILD_PACKAGES="build-essential cmake pkg-config libwxgtk3.2-dev libgtk-3-dev libpulse-dev libsigrok-dev"
# Building the Debian packages (dpkg-shlibdeps works their dependencies out).
OSC_PACKAGE_PACKAGES="dpkg-dev file"
# The Windows build (scripts/build-windows): MinGW-w64 with POSIX threads,
# xz for the wxWidgets source, librsvg and icoutils for the program's icon,
# NSIS for the installer.
OSC_WINDOWS_BUILD_PACKAGES="cmake make g++-mingw-w64-x86-64-posix xz-utils librsvg2-bin icoutils nsis wx3.2-headers"
# The Windows build's tests run under Wine (64-bit only).
OSC_TEST_PACKAGES="libgtest-dev debootstrap clang libclang-rt-dev lintian python3 dbus-daemon dbus-bin libglib2.0-bin dunst at-spi2-core python3-gi gir1.2-atspi-2.0 libbenchmark-dev libx11-dev xvfb xauth xdotool openbox ser2net umockdev libumockdev-dev sigrok-firmware-fx2lafw locales-all weston sway grim wtype pulseaudio pulseaudio-utils pipewire pipewire-pulse wireplumber desktop-file-utils appstream man-db wine64 $OSC_PACKAGE_PACKAGES $OSC_WINDOWS_BUILD_PACKAGES"
# Tested where the release has it: labwc (Debian 13, not 12), the
# compositor of Raspberry Pi OS 13's desktop.
OSC_TEST_PACKAGES_IF_AVAILABLE="labwc"

install_packages() {
    local missing=()
    for package in "$@"; do
        dpkg-query -W -f='${Status}' "$package" 2>/dev/null | grep -q "install ok installed" || missing+=("$package")
    done
    [ ${#missing[@]} -eq 0 ] && return 0

    echo "Installing: ${missing[*]}"
    local sudo=""
    if [ "$(id -u)" -ne 0 ]; then
        if command -v sudo >/dev/null; then
            sudo="sudo"
        else
            echo "These Debian packages are missing and I am not root (and there is no sudo): ${missing[*]}" >&2
            return 1
        fi
    fi
    $sudo apt-get update -qq &&
        DEBIAN_FRONTEND=noninteractive $sudo apt-get install -y -qq --no-install-recommends "${missing[@]}"
}

# Installs those of the packages this machine's apt offers; the rest are
# said, and their tests are not made.
install_available_packages() {
    local offered=() package
    for package in "$@"; do
        # (grep reads it all: -q would stop apt-cache with SIGPIPE, which
        # pipefail takes for a failure.)
        if apt-cache policy "$package" 2>/dev/null | grep "Candidate: [^(]" >/dev/null; then
            offered+=("$package")
        else
            echo "Not in this machine's Debian release, so not tested here: $package"
        fi
    done
    [ ${#offered[@]} -eq 0 ] || install_packages "${offered[@]}"
}

configure_and_build() {
    local build_dir="$1"
    shift
    cmake -S "$OSC_ROOT" -B "$build_dir" "$@" >/dev/null &&
        cmake --build "$build_dir" -j "$(nproc)"
}
