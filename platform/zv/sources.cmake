# Zv's portable sources (no Win32 in them) and its header folders, for the
# two builds that compile them: Zv.dll (platform/zv/CMakeLists.txt) and the
# native build under the sanitizers (tests/native/CMakeLists.txt).
set(ZV_SOURCE_DIR "${CMAKE_CURRENT_LIST_DIR}")
set(ZV_PORTABLE_SOURCES object.cpp string.cpp utf.cpp format.cpp collections.cpp exception.cpp)
list(TRANSFORM ZV_PORTABLE_SOURCES PREPEND "${ZV_SOURCE_DIR}/")
# The public headers (zv.h the umbrella); the folder itself holds Zv's
# internal headers, for Zv's sources and its own tests.
set(ZV_PUBLIC_INCLUDE "${ZV_SOURCE_DIR}/include")
set(ZV_INTERNAL_INCLUDE "${ZV_SOURCE_DIR}")
