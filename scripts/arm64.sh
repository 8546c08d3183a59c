# SPDX-License-Identifier: MIT
# The arm64 (Raspberry Pi) build's Debian roots, made once with debootstrap
# and kept outside the clone, in ~/.cache/oscilloscope:
#  - arm64-bookworm (${OSC_ARM64_ROOT}): Debian 12 with Debian's cross
#    toolchain, the :arm64 libraries through multiarch and Debian 12's
#    static qemu-user. The arm64 packages are built against it, so they
#    install on Debian 12 and 13 arm64 (Raspberry Pi OS 12 and 13) alike;
#    the arm64 tests of the build tree run in it under qemu.
#  - arm64-trixie (${OSC_ARM64_TRIXIE_ROOT}): a bare Debian 13 with arm64
#    added, where the packages are installed with apt and tried under qemu,
#    on X and under labwc.
# Whether qemu-user runs an arm64 program's threads depends on the
# machine's kernel: arm64_thread_probe finds out in seconds. Sourced by
# scripts/build-arm64, scripts/package and tests/arm64; needs root
# (debootstrap, chroot, mounts).

OSC_ARM64_CACHE="${XDG_CACHE_HOME:-${HOME:-/var/tmp}/.cache}/oscilloscope"
OSC_ARM64_ROOT="${OSC_ARM64_ROOT:-$OSC_ARM64_CACHE/arm64-bookworm}"
OSC_ARM64_TRIXIE_ROOT="${OSC_ARM64_TRIXIE_ROOT:-$OSC_ARM64_CACHE/arm64-trixie}"
# The build root, in two steps: what runs without qemu (amd64 tools, the
# cross compiler, qemu itself, the arm64 C library the probe needs), then
# the arm64 libraries, whose set-up (GTK's and GLib's module caches) runs
# under qemu as on an arm64 machine. xdotool (amd64) is the tests' pointer.
OSC_ARM64_BUILD_TOOLS="ca-certificates cmake make pkg-config dpkg-dev file lintian crossbuild-essential-arm64
qemu-user-static libc6:arm64 xdotool locales-all"
OSC_ARM64_BUILD_LIBRARIES="libwxgtk3.2-dev:arm64 libgtk-3-dev:arm64 libpulse-dev:arm64 libsigrok-dev:arm64
libgtest-dev:arm64 libx11-dev:arm64"
# The Debian 13 root: the packages bring the rest with them. labwc (amd64),
# grim and wtype: Raspberry Pi OS 13's compositor, for the arm64 window.
OSC_ARM64_TRIXIE_TOOLS="libc6:arm64 xdotool locales-all labwc grim wtype"
# Debian 12's static qemu serves both roots: registered with flag F, it is
# opened once, outside any root.
OSC_ARM64_QEMU="$OSC_ARM64_ROOT/usr/bin/qemu-aarch64-static"

# The URI this machine's apt takes Debian's packages from (a mirror or a
# proxy of the user's own).
arm64_debian_mirror() {
    apt-get indextargets --format '$(REPO_URI)' 'Origin: Debian' 'Label: Debian' 'Target-Of: deb' 2>/dev/null |
        head -n 1
}

arm64_release_name() { # bookworm -> Debian 12
    case "$1" in
    bookworm) echo "Debian 12" ;;
    trixie) echo "Debian 13" ;;
    *) echo "Debian $1" ;;
    esac
}

# A command in ROOT, as it is (no mounts).
arm64_in() {
    local root="$1"
    shift
    LC_ALL=C.UTF-8 DEBIAN_FRONTEND=noninteractive chroot "$root" "$@"
}
arm64_in_root() { arm64_in "$OSC_ARM64_ROOT" "$@"; }

# Makes ROOT (Debian SUITE with arm64 added) if it is not there, and
# installs in it what of PACKAGES is missing, without qemu.
ensure_root() {
    local root="$1" suite="$2" packages="$3" release
    release="$(arm64_release_name "$suite")"
    if [ "$(id -u)" -ne 0 ]; then
        echo "The arm64 build works in $release roots of its own: run this as root (or with sudo)." >&2
        return 1
    fi
    if [ ! -f "$root/.made" ]; then
        local mirror
        mirror="$(arm64_debian_mirror)"
        if [ -z "$mirror" ]; then
            echo "This machine's apt has no Debian archive to make a $release root from." >&2
            return 1
        fi
        echo "Making a $release root for arm64 once, in $root, from $mirror"
        local partial="$root.partial" proxy=""
        eval "$(apt-config shell proxy Acquire::http::Proxy)"
        rm -rf "$partial"
        mkdir -p "$(dirname "$partial")"
        http_proxy="${proxy:-${http_proxy:-}}" debootstrap --variant=minbase "$suite" "$partial" "$mirror" \
            >"$partial.log" 2>&1 || {
            tail -20 "$partial.log" >&2
            return 1
        }
        [ -z "$proxy" ] || echo "Acquire::http::Proxy \"$proxy\";" >"$partial/etc/apt/apt.conf.d/01proxy"
        chroot "$partial" dpkg --add-architecture arm64
        rm -f "$partial.log"
        touch "$partial/.made"
        mv "$partial" "$root"
    fi
    arm64_install "$root" "" $packages
}

# Installs in ROOT the PACKAGES it lacks; WITH_QEMU non-empty: with qemu
# registered, for arm64 packages whose set-up runs arm64 programs.
arm64_install() {
    local root="$1" with_qemu="$2" missing=() package
    shift 2
    for package in "$@"; do
        arm64_in "$root" dpkg-query -W -f='${Status}' "$package" 2>/dev/null | grep -q "install ok installed" ||
            missing+=("$package")
    done
    [ ${#missing[@]} -eq 0 ] && return 0
    echo "Installing in $root: ${missing[*]}"
    cp /etc/resolv.conf "$root/etc/resolv.conf" 2>/dev/null || true
    arm64_in "$root" apt-get update -qq
    local install=(env LC_ALL=C.UTF-8 DEBIAN_FRONTEND=noninteractive apt-get install -y -qq --no-install-recommends)
    if [ -n "$with_qemu" ]; then
        arm64_with_qemu arm64_run_in "$root" "${install[@]}" "${missing[@]}" >/dev/null
    else
        arm64_in "$root" "${install[@]}" "${missing[@]}" >/dev/null
    fi
}

ensure_arm64_root() {
    ensure_root "$OSC_ARM64_ROOT" bookworm "$OSC_ARM64_BUILD_TOOLS" &&
        arm64_thread_probe "$OSC_ARM64_ROOT" &&
        arm64_install "$OSC_ARM64_ROOT" qemu $OSC_ARM64_BUILD_LIBRARIES
}

ensure_trixie_root() {
    ensure_root "$OSC_ARM64_TRIXIE_ROOT" trixie "$OSC_ARM64_TRIXIE_TOOLS" &&
        arm64_thread_probe "$OSC_ARM64_TRIXIE_ROOT"
}

# Runs a command in ROOT with this machine's /proc, /sys, /dev and /tmp
# (the test display's socket and cookie) and the clone at its own path, in
# a mount namespace of its own, so that the mounts end with the command
# however it ends. Inside a chroot (a Debian root made to try the README's
# commands in) "/" is no mount point and cannot be made private: the mounts
# are then undone by hand as the command ends.
arm64_run_in() {
    local root="$1" propagation=private
    shift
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
arm64_run() { arm64_run_in "$OSC_ARM64_ROOT" "$@"; }

# The build root's qemu-aarch64 registered for arm64 programs (flag F: the
# kernel opens it now, so it serves inside either root) while a command
# runs; unregistered, and binfmt_misc unmounted if it was mounted here, when
# it ends or fails. One at a time: a lock beside the build root.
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
    printf '%s' ":$OSC_ARM64_BINFMT:M::\\x7fELF\\x02\\x01\\x01\\x00\\x00\\x00\\x00\\x00\\x00\\x00\\x00\\x00\\x02\\x00\\xb7\\x00:\\xff\\xff\\xff\\xff\\xff\\xff\\xff\\x00\\xff\\xff\\xff\\xff\\xff\\xff\\xff\\xff\\xfe\\xff\\xff\\xff:$OSC_ARM64_QEMU:F" \
        >"$binfmt/register"
    "$@" || status=$?
    exit $status
)

# Whether qemu-user runs an arm64 program's first thread in ROOT, on that
# root's C library: on some machines' kernels it hangs there, and every
# arm64 test would hang with it. A two-line program (SOURCE, to try the
# probe itself; built in the build root and named PROBE_NAME), given
# PROBE_SECONDS (5) and then killed. Status 3, and the
# reason on standard error (and in the file OSC_ARM64_PROBE_REPORT names, if
# it names one), when it hangs or fails.
OSC_ARM64_THREAD_PROGRAM='#include <pthread.h>
static void* run(void* arg) { return arg; }
int main(void) { pthread_t t; return pthread_create(&t, 0, run, 0) || pthread_join(t, 0); }'
# Another program in its place (OSC_ARM64_PROBE_SOURCE) shows what a hang does to a run.
OSC_ARM64_PROBE_SOURCE="${OSC_ARM64_PROBE_SOURCE:-$OSC_ARM64_THREAD_PROGRAM}"
arm64_thread_probe() {
    local root="$1" source="${2:-$OSC_ARM64_PROBE_SOURCE}" seconds="${PROBE_SECONDS:-5}"
    local program="/usr/local/lib/${PROBE_NAME:-oscilloscope-thread-probe}"
    mkdir -p "$root/usr/local/lib"
    printf '%s\n' "$source" | arm64_in "$OSC_ARM64_ROOT" aarch64-linux-gnu-gcc -O1 -pthread -x c - -o "$program" ||
        return 1
    [ "$root" = "$OSC_ARM64_ROOT" ] || cp "$OSC_ARM64_ROOT$program" "$root$program"
    local status=0 started
    started=$(date +%s)
    arm64_with_qemu timeout -k 2 "$seconds" chroot "$root" "$program" || status=$?
    [ $status -eq 0 ] && return 0
    local library qemu
    library="$(arm64_release_name "$(sed -n 's/^VERSION_CODENAME=//p' "$root/etc/os-release")")"
    qemu="$("$OSC_ARM64_QEMU" --version | sed -n '1s/.*version \([^ ]*\).*/\1/p')"
    local reason
    if [ $status -eq 124 ] || [ $status -eq 137 ]; then
        reason="qemu-user hangs at the first thread on this kernel: $(uname -sr), $library's arm64 C library,"
        reason+=" qemu $qemu: a two-line thread program was stopped after $(($(date +%s) - started)) s"
    else
        reason="qemu-user could not run a two-line thread program on $library's arm64 C library"
        reason+=" (qemu $qemu, $(uname -sr)): status $status"
    fi
    echo "$reason" >&2
    [ -z "${OSC_ARM64_PROBE_REPORT:-}" ] || echo "$reason" >"$OSC_ARM64_PROBE_REPORT"
    return 3
}

# The four Debian packages of an arm64 build (BUILD_DIR) into OUT_DIR, a
# folder the root sees (in the clone or in /tmp). dpkg-shlibdeps reads the
# arm64 binaries with the cross binutils and finds their libraries'
# packages among the root's :arm64 ones.
arm64_pack() {
    arm64_run env DEB_HOST_ARCH=arm64 bash -c \
        'cd "$1" && cpack -G DEB -B "$2" >/dev/null && rm -rf "$2/_CPack_Packages"' _ "$1" "$2"
}
