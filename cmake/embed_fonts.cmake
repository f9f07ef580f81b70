# Writes OUTPUT, a C++ source holding the bytes of the two DejaVu Sans
# subsets in FONTS as the arrays pdf_font_data.hpp declares. Run at build
# time, so git keeps only the .ttf files.
function(font_array name path out)
  file(READ ${path} hex HEX)
  string(LENGTH "${hex}" digits)
  math(EXPR size "${digits} / 2")
  string(REGEX REPLACE "([0-9a-f][0-9a-f])" "0x\\1," bytes "${hex}")
  # Line breaks keep the compiler's diagnostics and the file readable.
  string(REGEX REPLACE "((0x..,){16})" "\\1\n" bytes "${bytes}")
  set(${out}
      "const unsigned char ${name}[] = {\n${bytes}\n};\nconst std::size_t ${name}_size = ${size};\n"
      PARENT_SCOPE)
endfunction()

font_array(dejavu_sans_book ${FONTS}/DejaVuSans-Subset.ttf book)
font_array(dejavu_sans_bold ${FONTS}/DejaVuSans-Bold-Subset.ttf bold)
file(WRITE ${OUTPUT}.tmp
     "// Generated at build time from src/documents/fonts; do not edit.\n"
     "#include \"documents/pdf_font_data.hpp\"\n\n"
     "namespace brevano::documents::font_data {\n\n${book}\n${bold}\n"
     "}  // namespace brevano::documents::font_data\n")
file(RENAME ${OUTPUT}.tmp ${OUTPUT})
