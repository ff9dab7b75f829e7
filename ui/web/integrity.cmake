# wrenfold_integrity(<file> <var>): "sha384-" and the base64 SHA-384 of the file, as a page's
# subresource-integrity attribute gives it.
function(wrenfold_integrity file out)
  file(SHA384 ${file} hex)
  # 96 hexadecimal digits = 48 bytes = 16 groups of 3 bytes: no padding needed.
  set(alphabet "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/")
  set(result "")
  foreach(i RANGE 0 90 6)
    string(SUBSTRING "${hex}" ${i} 6 group)
    math(EXPR value "0x${group}")
    foreach(shift 18 12 6 0)
      math(EXPR index "(${value} >> ${shift}) & 63")
      string(SUBSTRING "${alphabet}" ${index} 1 c)
      string(APPEND result "${c}")
    endforeach()
  endforeach()
  set(${out} "sha384-${result}" PARENT_SCOPE)
endfunction()
