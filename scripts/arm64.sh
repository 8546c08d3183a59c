# SPDX-License-Identifier: MIT
# The arm64 (Raspberry Pi) build's own Debian 13: a root made once with
# debootstrap and kept outside the clone, in
# ${OSC_ARM64_ROOT:-~/.cache/oscilloscope/arm64-trixie}, with Debian's cross
# toolchain, the :arm64 libraries through multiarch and Debian 13's qemu.
# The arm64 packages are built against it, so they are for Debian 13 arm64
# (Raspberry Pi OS 13); the arm64 tests run there under qemu-user, which
# this machine's kernel runs for Debian 13's C library (Debian 12's hangs at
# its first thread). Sourced by scripts/build-arm64 and tests/arm64/with-arm64;
# needs root (debootstrap, chroot, mounts).

OSC_ARM64_SUITE=trixie
OSC_ARM64_CACHE="${XDG_CACHE_HOME:-${HOME:-/var/tmp}/.cache}/oscilloscope"
OSC_ARM64_ROOT="${OSC_ARM64_ROOT:-$OSC_ARM64_CACHE/arm64-$OSC_ARM64_SUITE}"
# In the root: the build (amd64 tools, the cross compiler, arm64 libraries),
# the packages' checks, and the arm64 tests' runtime (qemu, fonts come with
# GTK).
OSC_ARM64_ROOT_PACKAGES="ca-certificates cmake make pkg-config dpkg-dev file lintian crossbuild-essential-arm64
qemu-user libwxgtk3.2-dev:arm64 libgtk-3-dev:arm64 libpulse-dev:arm64 libsigrok-dev:arm64 libgtest-dev:arm64
libx11-dev:arm64 xdotool locales-all"

# The URI this machine's apt takes Debian's packages from (a mirror or a
# proxy of the user's own).
arm64_debian_mirror() {
    apt-get indextargets --format '$(REPO_URI)' 'Origin: Debian' 'Label: Debian' 'Target-Of: deb' 2>/dev/null |
        head -n 1
}

arm64_in_root() { # a command in the root, as it is (no mounts)
    LC_ALL=C.UTF-8 DEBIAN_FRONTEND=noninteractive chroot "$OSC_ARM64_ROOT" "$@"
}

# Makes the root if it is not there, and installs in it what is missing.
ensure_arm64_root() {
    if [ "$(id -u)" -ne 0 ]; then
        echo "The arm64 build runs in a Debian 13 root of its own: run this as root (or with sudo)." >&2
        return 1
    fi
    if [ ! -f "$OSC_ARM64_ROOT/.made" ]; then
        local mirror
        mirror="$(arm64_debian_mirror)"
        if [ -z "$mirror" ]; then
            echo "This machine's apt has no Debian archive to make the arm64 build's Debian 13 root from." >&2
            return 1
        fi
        echo "Making the arm64 build's Debian 13 root once (5 to 10 minutes) in $OSC_ARM64_ROOT, from $mirror"
        local partial="$OSC_ARM64_ROOT.partial" proxy=""
        eval "$(apt-config shell proxy Acquire::http::Proxy)"
        rm -rf "$partial"
        mkdir -p "$(dirname "$partial")"
        http_proxy="${proxy:-${http_proxy:-}}" debootstrap --variant=minbase "$OSC_ARM64_SUITE" "$partial" "$mirror" \
            >"$partial.log" 2>&1 || {
            tail -20 "$partial.log" >&2
            return 1
        }
        [ -z "$proxy" ] || echo "Acquire::http::Proxy \"$proxy\";" >"$partial/etc/apt/apt.conf.d/01proxy"
        chroot "$partial" dpkg --add-architecture arm64
        rm -f "$partial.log"
        touch "$partial/.made"
        mv "$partial" "$OSC_ARM64_ROOT"
    fi
    local missing=() package
    for package in $OSC_ARM64_ROOT_PACKAGES; do
        arm64_in_root dpkg-query -W -f='${Status}' "$package" 2>/dev/null | grep -q "install ok installed" ||
            missing+=("$package")
    done
    [ ${#missing[@]} -eq 0 ] && return 0
    echo "Installing in the arm64 root: ${missing[*]}"
    cp /etc/resolv.conf "$OSC_ARM64_ROOT/etc/resolv.conf" 2>/dev/null || true
    arm64_in_root apt-get update -qq
    [ -x "$OSC_ARM64_ROOT/usr/bin/qemu-aarch64" ] ||
        arm64_in_root apt-get install -y -qq --no-install-recommends qemu-user >/dev/null
    # With qemu, the arm64 libraries' own set-up (GTK's and GLib's module
    # caches) runs as on an arm64 machine.
    arm64_with_qemu arm64_run env LC_ALL=C.UTF-8 DEBIAN_FRONTEND=noninteractive bash -c \
        'apt-get install -y -qq --no-install-recommends "$@" >/dev/null' _ "${missing[@]}"
}

# Runs a command in the root with this machine's /proc, /sys, /dev and /tmp
# (the test display's socket and cookie) and the clone at its own path, in
# a mount namespace of its own, so that the mounts end with the command
# however it ends. Inside a chroot (a Debian root made to try the README's
# commands in) "/" is no mount point and cannot be made private: the mounts
# are then undone by hand as the command ends.
arm64_run() {
    local root="$OSC_ARM64_ROOT" propagation=private
    mkdir -p "$root$OSC_ROOT"
    unshare --mount --propagation private true 2>/dev/null || propagation=unchanged
    unshare --mount --propagation "$propagation" -- bash -c '
        set -e
        root="$1"; shift
        trap "umount -R \"\$root\$OSC_ROOT\" \"\$root/tmp\" \"\$root/dev\" \"\$root/sys\" \"\$root/proc\" 2>/dev/null || true" EXIT
        for dir in proc sys dev tmp; do mount --rbind "/$dir" "$root/$dir"; done
        mount --bind "$OSC_ROOT" "$root$OSC_ROOT"
        chroot "$root" "$@"' _ "$root" "$@"
}

# qemu-aarch64 of the root registered for arm64 programs (flag F: the kernel
# opens it now, so it serves inside the root too) while a command runs;
# unregistered, and binfmt_misc unmounted if it was mounted here, when it
# ends or fails. One at a time: a lock beside the root.
# The entry is named after the root: another root's runs (a second clone
# testing beside this one) register and remove their own.
OSC_ARM64_BINFMT="osc-aarch64-$(printf '%s' "$OSC_ARM64_ROOT" | md5sum | cut -c1-8)"
arm64_with_qemu() (
    local binfmt=/proc/sys/fs/binfmt_misc mounted="" status=0
    exec 8>"$OSC_ARM64_ROOT.lock"
    flock 8
    if ! mountpoint -q "$binfmt"; then
        mount -t binfmt_misc binfmt_misc "$binfmt"
        mounted=yes
    fi
    [ -e "$binfmt/$OSC_ARM64_BINFMT" ] && echo -1 >"$binfmt/$OSC_ARM64_BINFMT"
    # shellcheck disable=SC2064
    trap "[ -e '$binfmt/$OSC_ARM64_BINFMT' ] && echo -1 >'$binfmt/$OSC_ARM64_BINFMT'; [ -z '$mounted' ] || umount '$binfmt'" EXIT
    printf '%s' ":$OSC_ARM64_BINFMT:M::\\x7fELF\\x02\\x01\\x01\\x00\\x00\\x00\\x00\\x00\\x00\\x00\\x00\\x00\\x02\\x00\\xb7\\x00:\\xff\\xff\\xff\\xff\\xff\\xff\\xff\\x00\\xff\\xff\\xff\\xff\\xff\\xff\\xff\\xff\\xfe\\xff\\xff\\xff:$OSC_ARM64_ROOT/usr/bin/qemu-aarch64:F" \
        >"$binfmt/register"
    "$@" || status=$?
    exit $status
)

# The four Debian packages of an arm64 build (BUILD_DIR) into OUT_DIR, a
# folder the root sees (in the clone or in /tmp). dpkg-shlibdeps reads the
# arm64 binaries with the cross binutils and finds their libraries'
# packages among the root's :arm64 ones.
arm64_pack() {
    arm64_run env DEB_HOST_ARCH=arm64 bash -c \
        'cd "$1" && cpack -G DEB -B "$2" >/dev/null && rm -rf "$2/_CPack_Packages"' _ "$1" "$2"
}
