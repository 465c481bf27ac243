# Shared by scripts/play, scripts/test and scripts/bench: installs the Debian packages named
# in the arguments that are not installed yet, with sudo when not root.

# What runs a command as root here: nothing for root, sudo for a user. A user
# without sudo is told what is missing and what to run as root, and the
# script stops before it has changed anything.
root_runner() {
    # $1: what is missing; $2: the command that puts it in, as root
    if [ "$(id -u)" -eq 0 ]; then
        sudo=""
    elif command -v sudo >/dev/null 2>&1; then
        sudo="sudo"
    else
        echo "$0: $1. Putting that right takes root, but sudo is not installed." >&2
        echo "Run as root: $2" >&2
        echo "then $0 again; or install sudo and run $0 again." >&2
        exit 1
    fi
}

# The packages named that are not installed, each after a blank. One look
# at dpkg's database for all of them (a look each took seconds of a run): a
# line for each installed one, with its name and its name with its
# architecture.
missing_packages() {
    # shellcheck disable=SC2046
    installed=" $(echo $(dpkg-query -W -f='${Status} ${Package} ${Package}:${Architecture}\n' \
        "$@" 2>/dev/null | sed -n 's/^[a-z]* ok installed //p')) "
    for package in "$@"; do
        case "$installed" in
        *" $package "*) ;;
        *) printf ' %s' "$package" ;;
        esac
    done
}

install_missing() {
    missing=$(missing_packages "$@")
    [ -z "$missing" ] && return 0
    install="env DEBIAN_FRONTEND=noninteractive apt-get install -y --no-install-recommends"
    root_runner "these Debian packages are missing:$missing" \
        "apt-get update && apt-get install --no-install-recommends$missing"
    echo "Installing:$missing"
    $sudo apt-get update
    # shellcheck disable=SC2086
    $sudo $install $missing
}

# The clang runtime (sanitizers, libFuzzer) of the installed clang's version:
# its own package from Debian 12 on, part of libclang-common-N-dev before.
clang_runtime() {
    version=$(clang -dumpversion | cut -d. -f1)
    # dpkg first: apt's lists take seconds to read.
    if [ -z "$(missing_packages "libclang-rt-$version-dev")" ] ||
        apt-cache show "libclang-rt-$version-dev" >/dev/null 2>&1; then
        echo "libclang-rt-$version-dev"
    else
        echo "libclang-common-$version-dev"
    fi
}

build_packages="build-essential cmake pkg-config libncurses-dev ncurses-base ncurses-bin"
jobs=$(nproc 2>/dev/null || echo 2)
