#!/usr/bin/env bash
# Installs the Debian 12 packages that building and testing Kestrin needs.
# Runs apt-get as root, or through sudo for a normal user; does nothing when
# everything is there already.
#
#   tools/install-deps.sh          the x86-64 build
#   tools/install-deps.sh --i386   also the 32-bit x86 build: the i386
#                                  architecture, the multilib compiler and
#                                  the :i386 development packages
#   tools/install-deps.sh --fuzz   also what tools/fuzz.sh needs
set -euo pipefail

with_i386=0
with_fuzz=0
for arg in "$@"; do
    case "$arg" in
        --i386) with_i386=1 ;;
        --fuzz) with_fuzz=1 ;;
        *) echo "install-deps.sh: unknown option $arg" >&2; exit 2 ;;
    esac
done

packages=(
    build-essential cmake pkg-config ccache
    juce-modules-source
    libflac-dev libvorbis-dev libogg-dev libpng-dev libjpeg-dev zlib1g-dev libdeflate-dev
    libfreetype-dev libfontconfig1-dev libasound2-dev
    libx11-dev libxrandr-dev libxinerama-dev libxcursor-dev libxext-dev
    libgtest-dev libgmock-dev libbenchmark-dev
    xvfb xauth valgrind libxtst6
    ardour
)

if [ "$with_i386" -eq 1 ]; then
    packages+=(
        g++-multilib
        libflac-dev:i386 libvorbis-dev:i386 libogg-dev:i386 libpng-dev:i386 libjpeg-dev:i386 zlib1g-dev:i386 libdeflate-dev:i386
        libfreetype-dev:i386 libfontconfig1-dev:i386 libasound2-dev:i386
        libx11-dev:i386 libxrandr-dev:i386 libxinerama-dev:i386 libxcursor-dev:i386 libxext-dev:i386
        libgtest-dev:i386
    )
fi

if [ "$with_fuzz" -eq 1 ]; then
    packages+=(clang libclang-rt-14-dev)
fi

missing=()
for p in "${packages[@]}"; do
    dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done

[ ${#missing[@]} -eq 0 ] && exit 0

as_root=()
[ "$(id -u)" -eq 0 ] || as_root=(sudo)

export DEBIAN_FRONTEND=noninteractive
if [ "$with_i386" -eq 1 ] && ! dpkg --print-foreign-architectures | grep -qx i386; then
    "${as_root[@]}" dpkg --add-architecture i386
fi
"${as_root[@]}" apt-get update -q
"${as_root[@]}" apt-get install -y -q --no-install-recommends "${missing[@]}"
