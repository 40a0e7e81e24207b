# Cross-compiling to WebAssembly (wasm32-wasi) with Debian's clang-14: the
# C and C++ libraries come from the packages wasi-libc, libc++-14-dev-wasm32
# and libc++abi-14-dev-wasm32 under /usr, the compiler's runtime from
# libclang-rt-14-dev-wasm32, the linker from lld-14 and the archiver from
# llvm-14.
set(CMAKE_SYSTEM_NAME Generic)
set(CMAKE_SYSTEM_PROCESSOR wasm32)
set(CMAKE_SYSROOT /usr)

set(MIVO_WASM_TARGET wasm32-wasi)
set(CMAKE_C_COMPILER clang-14)
set(CMAKE_CXX_COMPILER clang++-14)
set(CMAKE_C_COMPILER_TARGET ${MIVO_WASM_TARGET})
set(CMAKE_CXX_COMPILER_TARGET ${MIVO_WASM_TARGET})
set(CMAKE_AR llvm-ar-14)
set(CMAKE_RANLIB llvm-ranlib-14)

# Only the sysroot's headers and libraries, never the host's.
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_TRY_COMPILE_TARGET_TYPE STATIC_LIBRARY)
