# Run (cmake -P) by the build before the static classintro is linked
# (cmake/modules/Packaging.cmake): writes into STAMP the SHA-256 of each of FILES, rewriting it
# only when one of them changed, so that a link that depends on STAMP follows their contents
# whatever their dates: dpkg gives an upgraded file its package's date, older than the last link.
cmake_policy(VERSION 3.25)
set(sums "")
foreach(file IN LISTS FILES)
  file(SHA256 "${file}" sum)
  string(APPEND sums "${sum}  ${file}\n")
endforeach()
set(stamped "")
if(EXISTS "${STAMP}")
  file(READ "${STAMP}" stamped)
endif()
if(NOT sums STREQUAL stamped)
  file(WRITE "${STAMP}" "${sums}")
endif()
