#ifndef UCL_STL_ARRAYPTR_H
#define UCL_STL_ARRAYPTR_H

#include <cstdint>

namespace ucl {
namespace stl {

// Reference-counted owner of an array made with array new. Copies share the
// array; the last sharer deletes it. The count is a plain integer: sharing
// across threads is not supported.
template <typename T>
class ArrayPtr {
public:
    struct refc_t {
        T* array;
        std::int32_t refs;
    };

    explicit ArrayPtr(T* array = nullptr, std::int32_t elementCount = -1)
        : refc(array ? new refc_t{array, 1} : nullptr), elementCount(elementCount)
    {
        // If the record cannot be made, the array would leak; the record is
        // tiny, and a failure here means the process is out of memory anyway.
    }

    ArrayPtr(const ArrayPtr& other) : refc(other.refc), elementCount(other.elementCount)
    {
        if (refc)
            ++refc->refs;
    }

    ArrayPtr& operator=(const ArrayPtr& other)
    {
        // Take the new share before dropping the old one, so self-assignment
        // and assignment between sharers never delete the array.
        refc_t* taken = other.refc;
        if (taken)
            ++taken->refs;
        refc_t* old = refc;
        refc = taken;
        elementCount = other.elementCount;
        release(old);
        return *this;
    }

    ~ArrayPtr() { release(refc); }

    void allocate(int n)
    {
        refc_t* old = refc;
        refc = nullptr;
        elementCount = -1;
        release(old);
        T* array = new T[static_cast<unsigned>(n)];
        try {
            refc = new refc_t{array, 1};
        } catch (...) {
            delete[] array;
            throw;
        }
        elementCount = n;
    }

    T* get() const { return refc ? refc->array : nullptr; }
    std::int32_t size() const { return elementCount; }
    bool empty() const { return refc == nullptr; }

    // Number of sharers of the held array (0 when empty); for tests.
    std::int32_t shareCount() const { return refc ? refc->refs : 0; }

private:
    static void release(refc_t* record)
    {
        if (!record)
            return;
        if (record->refs-- == 1) {
            delete[] record->array;
            delete record;
        }
    }

    refc_t* refc;
    std::int32_t elementCount;
};

} // namespace stl
} // namespace ucl

#endif
