#ifndef PLATFORM_WINDOWS_H
#define PLATFORM_WINDOWS_H

// Stand-ins for the Windows records and calls the engine was designed
// around, implemented over POSIX. Records are little-endian in files; in
// memory they use the host layout, which on the supported x86-64 hosts is
// the same, and their sizes are fixed so that blocks read from files can be
// viewed through them.

#include <cstddef>
#include <cstdint>

using BYTE = std::uint8_t;
using WORD = std::uint16_t;
using DWORD = std::uint32_t;
using LONG = std::int32_t;
using BOOL = int;
using HANDLE = void*;

#define INVALID_HANDLE_VALUE (reinterpret_cast<HANDLE>(static_cast<std::intptr_t>(-1)))

struct BITMAPINFOHEADER {
    DWORD biSize;
    LONG biWidth;
    LONG biHeight;
    WORD biPlanes;
    WORD biBitCount;
    DWORD biCompression;
    DWORD biSizeImage;
    LONG biXPelsPerMeter;
    LONG biYPelsPerMeter;
    DWORD biClrUsed;
    DWORD biClrImportant;
};
using tagBITMAPINFOHEADER = BITMAPINFOHEADER;

struct RGBQUAD {
    BYTE rgbBlue;
    BYTE rgbGreen;
    BYTE rgbRed;
    BYTE rgbReserved;
};

struct tagBITMAPINFO {
    BITMAPINFOHEADER bmiHeader;
    RGBQUAD bmiColors[1];
};
using BITMAPINFO = tagBITMAPINFO;

static_assert(sizeof(BITMAPINFOHEADER) == 40, "BITMAPINFOHEADER must be 40 bytes");
static_assert(sizeof(RGBQUAD) == 4, "RGBQUAD must be 4 bytes");
static_assert(sizeof(tagBITMAPINFO) == 44, "BITMAPINFO must be 44 bytes");
static_assert(offsetof(BITMAPINFOHEADER, biBitCount) == 14, "BITMAPINFOHEADER layout");
static_assert(offsetof(BITMAPINFOHEADER, biClrImportant) == 36, "BITMAPINFOHEADER layout");
#if defined(__BYTE_ORDER__) && __BYTE_ORDER__ != __ORDER_LITTLE_ENDIAN__
#error "The in-memory records assume a little-endian host"
#endif

constexpr DWORD BI_RGB = 0;
constexpr unsigned DIB_RGB_COLORS = 0;

// File access.
constexpr DWORD GENERIC_READ = 0x80000000u;
constexpr DWORD GENERIC_WRITE = 0x40000000u;
constexpr DWORD FILE_SHARE_READ = 0x1;
constexpr DWORD CREATE_NEW = 1;
constexpr DWORD CREATE_ALWAYS = 2;
constexpr DWORD OPEN_EXISTING = 3;
constexpr DWORD FILE_ATTRIBUTE_NORMAL = 0x80;

// Opens or creates a file. Only the arguments the engine passes are
// supported: GENERIC_READ with OPEN_EXISTING, GENERIC_WRITE with
// CREATE_ALWAYS. Security attributes and templates are ignored.
HANDLE CreateFileA(const char* fileName, DWORD desiredAccess, DWORD shareMode, void* securityAttributes,
                   DWORD creationDisposition, DWORD flagsAndAttributes, HANDLE templateFile);
BOOL WriteFile(HANDLE file, const void* buffer, DWORD bytesToWrite, DWORD* bytesWritten, void* overlapped);
BOOL CloseHandle(HANDLE object);

// A toolkit-neutral drawing surface of 32-bit pixels 0xAARRGGBB, rows top
// first, `stride` bytes apart. A device context handle is a pointer to one.
struct DrawSurface {
    std::uint32_t* pixels;
    int width;
    int height;
    int stride;
};
using HDC = DrawSurface*;

// Copies a bottom-up DIB of 24 bits, or of 8 bits with a palette, onto the
// surface with its top-left corner at (xDest, yDest), clipped to the surface.
// Only the whole-picture form the engine uses is supported: source origin
// (0, 0), first scan line 0, all scan lines. Returns the scan lines copied.
int SetDIBitsToDevice(HDC dc, int xDest, int yDest, DWORD width, DWORD height, int xSrc, int ySrc,
                      unsigned startScan, unsigned scanLines, const void* bits, const BITMAPINFO* info,
                      unsigned colorUse);

#endif
