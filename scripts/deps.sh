# shellcheck shell=bash
# Packages that KVT3_Demo needs on Debian 12, and the shared build step.
# Sourced by ./run and ./test; not meant to be run on its own.

# Build and run: compiler, CMake + Ninja, Qt 6 with serial port support,
# Qt's translation tools (lupdate and lrelease, and the CMake package that
# runs them), the X11 platform plugin, libxcb (the start-up check of the X
# display), Qt SVG (kvt3-plot's SVG export), a font with Japanese glyphs and
# libmosquitto, Mosquitto's own MQTT client library (kvt3ctl record --mqtt).
# shellcheck disable=SC2034  # used by the scripts that source this file
KVT3_BUILD_PACKAGES=(
    g++
    cmake
    ninja-build
    pkgconf
    qt6-base-dev
    qt6-serialport-dev
    qt6-l10n-tools
    qt6-tools-dev
    qt6-svg-dev
    qt6-qpa-plugins
    libgl-dev
    libxcb1-dev
    fonts-ipafont-gothic
    libmosquitto-dev
)

# Tests only: a private X server, window tools and image tools; the package
# test's dpkg tools (dpkg-shlibdeps needs file), the desktop entry and
# AppStream validators, lintian and man (for the man pages); python3 for the
# bench's own unit tests; the style checkers (scripts/check-style.sh); for the
# screen-reader test (tst_atspi) a private D-Bus session with the AT-SPI bus
# and registry, and pyatspi; InfluxDB 1.6 (tst_influx writes kvt3ctl's line
# protocol into the real server) and curl, its HTTP client there; ser2net and
# socat, which carry the unit on another machine over TCP (tst_remote_unit).
# shellcheck disable=SC2034  # used by the scripts that source this file
KVT3_TEST_PACKAGES=(
    xvfb
    xauth
    xdotool
    x11-utils
    imagemagick
    dpkg-dev
    file
    desktop-file-utils
    appstream
    lintian
    man-db
    python3
    clang-format
    shellcheck
    flake8
    dbus-daemon
    at-spi2-core
    python3-pyatspi
    influxdb
    curl
    ser2net
    socat
    # libfaketime: tst_kvt3ctl_units steps kvt3ctl's wall clock, never the machine's
    faketime
    # tst_kvt3ctl_mqtt: a real broker on loopback (mosquitto, mosquitto_passwd),
    # and openssl for its test CA and certificates
    mosquitto
    mosquitto-clients
    openssl
)

# bench/run, beyond the build packages: the X11 and DAMAGE headers of
# map_watch, a private X server driven with xdotool, the peer program, the
# pictures (python3-matplotlib for the system python3),
# callgrind and the bench itself; for kvt3-plot's bench, Qt Charts (the
# library it was weighed against; its CMake files need Qt OpenGL's, which it
# does not pull in) and its two peers, Kst and gnuplot; a Mosquitto broker and
# its subscriber, for the delivery of kvt3ctl's readings over MQTT.
# shellcheck disable=SC2034  # used by the scripts that source this file
KVT3_BENCH_PACKAGES=(
    libx11-dev
    libxdamage-dev
    xvfb
    xauth
    xdotool
    cutecom
    python3-matplotlib
    valgrind
    python3
    qt6-charts-dev
    libqt6opengl6-dev
    kst
    gnuplot-nox
    mosquitto
    mosquitto-clients
)

# Set once apt-get update has run in this process.
KVT3_APT_UPDATED=${KVT3_APT_UPDATED:-}

# True when the Debian package is installed.
package_installed() {
    [[ "$(dpkg-query -W -f='${Status}' "$1" 2>/dev/null)" == "install ok installed" ]]
}

# ensure_packages pkg...: installs those of the packages that are missing.
# Runs apt-get update once per process; uses sudo when not root.
ensure_packages() {
    local missing=() pkg
    for pkg in "$@"; do
        package_installed "$pkg" || missing+=("$pkg")
    done
    ((${#missing[@]} > 0)) || return 0

    local as_root=()
    if ((EUID != 0)); then
        if ! command -v sudo >/dev/null 2>&1; then
            echo "Missing packages: ${missing[*]}" >&2
            echo "Install them as root (apt-get install ${missing[*]}) or install sudo." >&2
            return 1
        fi
        as_root=(sudo)
    fi

    echo "Installing missing packages: ${missing[*]}" >&2
    if [[ -z "$KVT3_APT_UPDATED" ]]; then
        "${as_root[@]}" env DEBIAN_FRONTEND=noninteractive apt-get update
        KVT3_APT_UPDATED=1
    fi
    "${as_root[@]}" env DEBIAN_FRONTEND=noninteractive \
        apt-get install -y --no-install-recommends "${missing[@]}"
}

# build_project target...: configures build/ once (Ninja, RelWithDebInfo),
# then builds the targets given ("all" for everything). Run from the top of
# the source tree.
build_project() {
    if [[ ! -f build/build.ninja ]]; then
        # A configure that failed half-way leaves a cache but no build file.
        cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo
    fi
    cmake --build build --target "$@"
}
