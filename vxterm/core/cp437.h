// Code page 437 glyphs of the cell bytes, control bytes as their pictures: what the view draws and
// what typed and copied text map through.
#pragma once

#include <cstdint>

// The Unicode character that cell byte b shows.
char16_t Cp437Glyph(uint8_t b);
// The byte of character c: ASCII as itself, else the byte whose glyph it is; 0 when none is.
uint8_t Cp437Byte(char16_t c);
