# Turns a text file into a C++ source that defines <NAME>Text() and
# <NAME>Length() as declared in HEADER. The bytes become an array
# initialiser, so the text's length meets no string-literal limit. One final
# line feed of the file is left out, the caller printing its own.
#
#   cmake -DINPUT=file.txt -DOUTPUT=file.cpp -DHEADER=dir/File.h
#         -DNAME=Namespace::Prefix -P EmbedText.cmake
foreach(var INPUT OUTPUT HEADER NAME)
  if(NOT DEFINED ${var})
    message(FATAL_ERROR "EmbedText.cmake needs -D${var}=...")
  endif()
endforeach()

file(READ "${INPUT}" hex HEX)
string(REGEX REPLACE "0a$" "" hex "${hex}")
string(LENGTH "${hex}" digits)
math(EXPR length "${digits} / 2")

# Sixteen bytes to a line.
string(REPEAT "[0-9a-f][0-9a-f]" 16 row)
string(REGEX REPLACE "(${row})" "\\1\n" hex "${hex}")
string(REGEX REPLACE "([0-9a-f][0-9a-f])" "0x\\1," bytes "${hex}")

file(WRITE "${OUTPUT}"
"// Generated from ${INPUT} by EmbedText.cmake; edit the text file instead.
#include \"${HEADER}\"

namespace {
const unsigned char kText[] = {
${bytes}
0x00};
}  // namespace

const char* ${NAME}Text() { return reinterpret_cast<const char*>(kText); }

std::size_t ${NAME}Length() { return ${length}; }
")
