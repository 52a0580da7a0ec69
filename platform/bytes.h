#ifndef PLATFORM_BYTES_H
#define PLATFORM_BYTES_H

// Little-endian fields over byte blocks. Readers check `fits` before they
// take a field; the getters assume the field lies inside the block.

#include <cassert>
#include <cstddef>
#include <cstdint>

namespace platform {

// `offset + length <= size`, without overflowing.
inline bool fits(std::size_t size, std::size_t offset, std::size_t length)
{
    return offset <= size && length <= size - offset;
}

// result = a x b + c, false (result untouched) when that does not fit in a
// std::size_t. Every size a reader forms from a file's numbers goes
// through here.
inline bool multiplyAdd(std::size_t a, std::size_t b, std::size_t c, std::size_t& result)
{
    std::size_t product = 0;
    std::size_t sum = 0;
    if (__builtin_mul_overflow(a, b, &product) || __builtin_add_overflow(product, c, &sum))
        return false;
    result = sum;
    return true;
}

struct ByteView {
    const unsigned char* data = nullptr;
    std::size_t size = 0;

    bool has(std::size_t offset, std::size_t length) const { return fits(size, offset, length); }

    std::uint8_t u8(std::size_t offset) const
    {
        assert(has(offset, 1));
        return data[offset];
    }
    std::uint16_t u16(std::size_t offset) const
    {
        assert(has(offset, 2));
        return static_cast<std::uint16_t>(data[offset] | (data[offset + 1] << 8));
    }
    std::uint32_t u32(std::size_t offset) const
    {
        assert(has(offset, 4));
        return static_cast<std::uint32_t>(data[offset]) | (static_cast<std::uint32_t>(data[offset + 1]) << 8)
            | (static_cast<std::uint32_t>(data[offset + 2]) << 16)
            | (static_cast<std::uint32_t>(data[offset + 3]) << 24);
    }
    std::int16_t i16(std::size_t offset) const { return static_cast<std::int16_t>(u16(offset)); }
    std::int32_t i32(std::size_t offset) const { return static_cast<std::int32_t>(u32(offset)); }
};

inline void put16(unsigned char* out, std::size_t offset, std::uint16_t value)
{
    out[offset] = static_cast<unsigned char>(value);
    out[offset + 1] = static_cast<unsigned char>(value >> 8);
}

inline void put32(unsigned char* out, std::size_t offset, std::uint32_t value)
{
    out[offset] = static_cast<unsigned char>(value);
    out[offset + 1] = static_cast<unsigned char>(value >> 8);
    out[offset + 2] = static_cast<unsigned char>(value >> 16);
    out[offset + 3] = static_cast<unsigned char>(value >> 24);
}

} // namespace platform

#endif
