// A small reader of uncompressed Windows bitmap files: 8 bits per pixel with
// a palette, 24 and 32 bits per pixel (32-bit files as plain BGRx or with the
// standard BGR bit fields), stored bottom-up or top-down. Every header field
// and size is checked against the bytes of the file before a pixel is read;
// a file that fails any check is not read at all. Pictures beyond the import
// size limits (ImageImport.h) are rejected too.
#pragma once

#include <cstddef>

struct BMP;

// Reads the file at a full path; null when it cannot be read.
BMP* BMP_ReadFile (const wchar_t* path);

// The same from a file's bytes held in memory (copied).
BMP* BMP_ReadMemory (const unsigned char* data, std::size_t size);

// Width and height in pixels; 0 for null.
unsigned int BMP_GetWidth (const BMP* bmp);
unsigned int BMP_GetHeight (const BMP* bmp);

// The red, green and blue bytes of the pixel at column x and row y, rows
// counted from the top of the picture. Outside the picture (or for null) the
// three bytes become 0.
void BMP_GetPixelRGB (const BMP* bmp, unsigned int x, unsigned int y,
                      unsigned char* r, unsigned char* g, unsigned char* b);

// Releases a record from BMP_ReadFile or BMP_ReadMemory (null is allowed).
void BMP_Free (BMP* bmp);
