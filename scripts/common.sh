# Shared by the project's scripts: installing Debian packages that are missing.
# shellcheck shell=bash

# Runs a command as root: directly when we are root, through sudo otherwise.
as_root() {
    if [ "$(id -u)" -eq 0 ]; then
        "$@"
    else
        sudo "$@"
    fi
}

# Starts a program in a session of its own, away from the terminal: closing
# the terminal or pressing Ctrl+C in it does not end the program.
start_detached() {
    setsid --fork "$@" </dev/null >/dev/null 2>&1
}

# Installs the named Debian packages that are not installed yet.
ensure_packages() {
    local missing=()
    local package
    for package in "$@"; do
        if ! dpkg-query -W -f='${Status}' "$package" 2>/dev/null | grep -q "install ok installed"; then
            missing+=("$package")
        fi
    done
    if [ "${#missing[@]}" -gt 0 ]; then
        echo "Installing: ${missing[*]}"
        as_root env DEBIAN_FRONTEND=noninteractive apt-get update -qq
        as_root env DEBIAN_FRONTEND=noninteractive apt-get install -y -qq --no-install-recommends "${missing[@]}"
    fi
}

BUILD_PACKAGES=(g++ cmake make pkg-config libgtkmm-3.0-dev libxcb-present-dev libxcb-composite0-dev libwayland-dev wayland-protocols libglib2.0-dev-bin adwaita-icon-theme)
TEST_PACKAGES=(googletest libgtest-dev clang-format git xvfb xauth openbox x11-utils xdotool xclip libxtst-dev libx11-dev libxdamage-dev libxi-dev libxcomposite-dev
               locales desktop-file-utils appstream fonts-dejavu-core picom
               weston xwayland lintian dpkg-dev file strace
               mutter dbus-daemon)
# What the benchmark and the soak need to drive the program under X.
DRIVE_PACKAGES=(xvfb xauth openbox x11-utils xclip fonts-dejavu-core libx11-dev libxtst-dev libxdamage-dev libxi-dev libxcomposite-dev picom)
