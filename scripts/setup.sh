# Shared by scripts/play, scripts/test and scripts/bench: installs the Debian packages named
# in the arguments that are not installed yet, with sudo when not root.
install_missing() {
    missing=""
    for package in "$@"; do
        if ! dpkg-query -W -f='${Status}' "$package" 2>/dev/null | grep -q "ok installed"; then
            missing="$missing $package"
        fi
    done
    [ -z "$missing" ] && return 0
    sudo=""
    [ "$(id -u)" -ne 0 ] && sudo="sudo"
    echo "Installing:$missing"
    $sudo apt-get update
    # shellcheck disable=SC2086
    $sudo env DEBIAN_FRONTEND=noninteractive apt-get install -y --no-install-recommends $missing
}

# The clang runtime (sanitizers, libFuzzer) of the installed clang's version:
# its own package from Debian 12 on, part of libclang-common-N-dev before.
clang_runtime() {
    version=$(clang -dumpversion | cut -d. -f1)
    if apt-cache show "libclang-rt-$version-dev" >/dev/null 2>&1; then
        echo "libclang-rt-$version-dev"
    else
        echo "libclang-common-$version-dev"
    fi
}

build_packages="build-essential cmake pkg-config libncurses-dev ncurses-base ncurses-bin"
jobs=$(nproc 2>/dev/null || echo 2)
