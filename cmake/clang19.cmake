# The one toolchain of every preset: clang 19 from Debian against the system libstdc++.
# libclang-rt-19-dev brings the sanitizer runtimes and libFuzzer; the top-level
# CMakeLists.txt links with lld.
set(CMAKE_C_COMPILER clang-19)
set(CMAKE_CXX_COMPILER clang++-19)
