# Shared by the project's scripts: installing Debian packages that are missing,
# starting a program away from the terminal, reading the options of the
# scripts that run a command in a session of their own. Sourcing it only
# defines functions and arrays.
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

# parse_command_options USAGE OPTION... -- ARGUMENT...
# Reads the options before the command of a script that runs a command in a
# session of its own (scripts/with-*.sh). Each OPTION names one the script
# takes: "--name" is a switch, "--name=" takes a value, given as "--name VALUE"
# or "--name=VALUE". Afterwards the associative array GIVEN_OPTIONS holds the
# options given, by name without the dashes (a switch as 1), and the array
# COMMAND_LINE the command and its arguments. "-h" or "--help" prints USAGE and
# exits with 0; "--" ends the options. An option the script does not take, a
# switch given a value, an option without its value, or no command at all
# prints USAGE on standard error and exits with 2.
# wait_for SECONDS PID WHAT LOG... -- CHECK...: waits up to SECONDS until
# CHECK succeeds while process PID runs; otherwise says that WHAT, shows the
# LOGs that exist, and exits.
wait_for() {
    local seconds=$1 pid=$2 what=$3
    shift 3
    local logs=()
    while [ $# -gt 0 ] && [ "$1" != "--" ]; do logs+=("$1"); shift; done
    shift
    local deadline=$((SECONDS + seconds))
    while [ "$SECONDS" -lt "$deadline" ]; do
        if "$@"; then return 0; fi
        kill -0 "$pid" 2>/dev/null || break
        sleep 0.05
    done
    echo "$what:" >&2
    local log
    for log in "${logs[@]}"; do cat "$log" >&2 2>/dev/null || true; done
    exit 1
}

parse_command_options() {
    local usage=$1
    shift
    local -A takes_value=()
    while [ $# -gt 0 ] && [ "$1" != "--" ]; do
        case "$1" in
            --?*=) takes_value[${1%=}]=1 ;;
            --?*) takes_value[$1]=0 ;;
            *) echo "parse_command_options: $1 is not an option's name" >&2; exit 2 ;;
        esac
        shift
    done
    if [ $# -gt 0 ]; then shift; fi

    declare -gA GIVEN_OPTIONS=()
    COMMAND_LINE=()
    local option
    while [ $# -gt 0 ]; do
        case "$1" in
            -h|--help) echo "$usage"; exit 0 ;;
            --) shift; break ;;
            --?*=*)
                option=${1%%=*}
                if [ "${takes_value[$option]:-}" != 1 ]; then
                    echo "unknown option: $1" >&2; echo "$usage" >&2; exit 2
                fi
                GIVEN_OPTIONS[${option#--}]=${1#*=}
                shift
                ;;
            -*)
                case "${takes_value[$1]:-}" in
                    0) GIVEN_OPTIONS[${1#--}]=1; shift ;;
                    1)
                        if [ $# -lt 2 ]; then
                            echo "option $1 needs a value" >&2; echo "$usage" >&2; exit 2
                        fi
                        GIVEN_OPTIONS[${1#--}]=$2
                        shift 2
                        ;;
                    *) echo "unknown option: $1" >&2; echo "$usage" >&2; exit 2 ;;
                esac
                ;;
            *) break ;;
        esac
    done
    [ $# -gt 0 ] || { echo "$usage" >&2; exit 2; }
    COMMAND_LINE=("$@")
}

BUILD_PACKAGES=(g++ cmake make pkg-config libgtkmm-3.0-dev libxcb-present-dev libxcb-composite0-dev libxcb-xinput-dev libwayland-dev wayland-protocols libglib2.0-dev-bin adwaita-icon-theme)
TEST_PACKAGES=(googletest libgtest-dev clang-format git xvfb xauth openbox x11-utils xdotool xclip libxtst-dev libx11-dev libxdamage-dev libxi-dev libxcomposite-dev
               locales desktop-file-utils appstream fonts-dejavu-core picom
               weston xwayland lintian dpkg-dev file strace
               mutter dbus-daemon at-spi2-core libatspi2.0-dev libreoffice-calc-nogui)
# What the benchmark and the soak need to drive the program under X.
DRIVE_PACKAGES=(xvfb xauth openbox x11-utils xclip fonts-dejavu-core libx11-dev libxtst-dev libxdamage-dev libxi-dev libxcomposite-dev picom)
