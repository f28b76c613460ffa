# Writes OUTPUT, a C++ header holding each file of INPUTS ("NAME=FILE,..."),
# byte for byte, as a string constant NAME: the report page's script and style
# are edited and linted as files of their own and built into the library.
# Usage: cmake -DOUTPUT=HEADER -DINPUTS=NAME=FILE,... -P embed.cmake
string(REPLACE "," ";" inputs "${INPUTS}")
set(text "// Made by cmake/embed.cmake; edit the files it names, not this.\n#pragma once\n\nnamespace diagonal {\n")
foreach(input IN LISTS inputs)
    string(FIND "${input}" "=" at)
    string(SUBSTRING "${input}" 0 ${at} name)
    math(EXPR from "${at} + 1")
    string(SUBSTRING "${input}" ${from} -1 file)
    file(READ "${file}" hex HEX)
    # Every byte an escape, eight to a line of the literal.
    string(REGEX REPLACE "([0-9a-f][0-9a-f])" "\\\\x\\1" escaped "${hex}")
    string(REGEX REPLACE "((\\\\x[0-9a-f][0-9a-f])(\\\\x[0-9a-f][0-9a-f])?(\\\\x[0-9a-f][0-9a-f])?(\\\\x[0-9a-f][0-9a-f])?(\\\\x[0-9a-f][0-9a-f])?(\\\\x[0-9a-f][0-9a-f])?(\\\\x[0-9a-f][0-9a-f])?(\\\\x[0-9a-f][0-9a-f])?)" "    \"\\1\"\n" lines "${escaped}")
    get_filename_component(source "${file}" NAME)
    string(APPEND text "\n// ${source}\ninline constexpr char ${name}[] =\n${lines};\n")
endforeach()
string(APPEND text "\n} // namespace diagonal\n")
# Rewritten only when it changes, so that the library is not rebuilt for nothing.
file(WRITE "${OUTPUT}.new" "${text}")
file(COPY_FILE "${OUTPUT}.new" "${OUTPUT}" ONLY_IF_DIFFERENT)
file(REMOVE "${OUTPUT}.new")
