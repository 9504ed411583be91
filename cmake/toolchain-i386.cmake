# The 32-bit x86 library: the system compiler with -m32, SSE2 arithmetic for
# all float maths (the x87 unit would break the denormal guard and
# flush-to-zero), and Debian's i386 development packages.
#
#   cmake -S . -B build32 -DCMAKE_TOOLCHAIN_FILE=cmake/toolchain-i386.cmake
#
# Needs `tools/install-deps.sh --i386`.

set(KESTRIN_I386_FLAGS "-m32 -msse2 -mfpmath=sse")

set(CMAKE_C_FLAGS_INIT "${KESTRIN_I386_FLAGS}")
set(CMAKE_CXX_FLAGS_INIT "${KESTRIN_I386_FLAGS}")
set(CMAKE_EXE_LINKER_FLAGS_INIT "-m32")
set(CMAKE_SHARED_LINKER_FLAGS_INIT "-m32")
set(CMAKE_MODULE_LINKER_FLAGS_INIT "-m32")

# Libraries and package configurations from the i386 multiarch folders.
set(CMAKE_LIBRARY_ARCHITECTURE i386-linux-gnu)
set(ENV{PKG_CONFIG_LIBDIR} "/usr/lib/i386-linux-gnu/pkgconfig:/usr/share/pkgconfig")
unset(ENV{PKG_CONFIG_PATH})
