#ifndef UCL_WIN_WINDOWSHANDLE_H
#define UCL_WIN_WINDOWSHANDLE_H

#include "platform/windows.h"

#include <cstdint>
#include <type_traits>

namespace ucl {
namespace win {

// Owns one operating-system handle and closes it when replaced or destroyed.
// Never copied: it lives as a local of the function that opened the handle.
template <typename H, auto Close, long Invalid>
class WindowsHandle {
public:
    WindowsHandle() : handle(invalid()) {}
    WindowsHandle(const WindowsHandle&) = delete;
    WindowsHandle& operator=(const WindowsHandle&) = delete;

    WindowsHandle& operator=(H value)
    {
        if (handle != invalid()) {
            Close(handle);
            handle = invalid();
        }
        handle = value;
        return *this;
    }

    ~WindowsHandle()
    {
        if (handle != invalid()) {
            Close(handle);
            handle = invalid();
        }
    }

    H get() const { return handle; }

    static H invalid()
    {
        if constexpr (std::is_pointer_v<H>)
            return reinterpret_cast<H>(static_cast<std::intptr_t>(Invalid));
        else
            return static_cast<H>(Invalid);
    }

private:
    H handle;
};

// The one instance the system uses: a file handle closed with CloseHandle.
using FileHandle = WindowsHandle<void*, &CloseHandle, -1>;

} // namespace win
} // namespace ucl

#endif
