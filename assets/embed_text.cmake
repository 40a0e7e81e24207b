# Writes a C++ source that compiles in a text file's bytes, run by the build
# as cmake -DINPUT=... -DOUTPUT=... -DFUNCTION=... -DHEADER=... -P embed_text.cmake.
# FUNCTION is the name of a function that returns the text as a string_view.
file(READ ${INPUT} content HEX)
string(REGEX REPLACE "([0-9a-f][0-9a-f])" "0x\\1," bytes "${content}")
get_filename_component(name ${INPUT} NAME)
file(WRITE ${OUTPUT}
    "// Generated from ${name} by embed_text.cmake; do not edit.\n"
    "#include \"${HEADER}\"\n"
    "\n"
    "namespace {\n"
    "const unsigned char TEXT[] = {${bytes}};\n"
    "}  // namespace\n"
    "\n"
    "std::string_view ${FUNCTION}() {\n"
    "    return {reinterpret_cast<const char*>(TEXT), sizeof TEXT};\n"
    "}\n")
