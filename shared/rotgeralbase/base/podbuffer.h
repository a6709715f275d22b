#pragma once

#include <cstddef>
#include <cstring>
#include <type_traits>

// A growable array of plain values (bytes, doubles) for the columns of a data set. Unlike a
// std::vector, growing does not copy a large array into a new one: the memory the array is in
// is grown where it lies or moved by the system without its pages being copied
// (mremap on Linux), so a column of a million rows filled a part at a time never has two copies
// of itself resident. The capacity past the size is not touched, so it costs address space only.
class PodBufferBase
{
protected:
    PodBufferBase() = default;
    ~PodBufferBase() { release(); }
    PodBufferBase(const PodBufferBase &) = delete;
    PodBufferBase &operator=(const PodBufferBase &) = delete;

    // Makes room for `bytes` in all, keeping the first `used`; throws std::bad_alloc.
    void growTo(std::size_t bytes, std::size_t used);
    void release();
    void shrinkTo(std::size_t bytes);
    void swapWith(PodBufferBase &other) noexcept
    {
        std::swap(m_data, other.m_data);
        std::swap(m_bytes, other.m_bytes);
        std::swap(m_mapped, other.m_mapped);
    }

    void *m_data = nullptr;
    std::size_t m_bytes = 0; // capacity
    bool m_mapped = false; // m_data is a memory mapping of its own
};

template<typename T>
class PodBuffer : private PodBufferBase
{
    static_assert(std::is_trivially_copyable_v<T>);

public:
    PodBuffer() = default;
    PodBuffer(PodBuffer &&other) noexcept { swap(other); }
    PodBuffer &operator=(PodBuffer &&other) noexcept
    {
        if (this != &other) {
            PodBuffer gone;
            swap(other);
            other.swap(gone);
        }
        return *this;
    }
    PodBuffer(const PodBuffer &other) { *this = other; }
    PodBuffer &operator=(const PodBuffer &other)
    {
        if (this != &other) {
            m_size = 0;
            reserve(other.m_size);
            if (other.m_size)
                std::memcpy(data(), other.data(), other.m_size * sizeof(T));
            m_size = other.m_size;
        }
        return *this;
    }

    void swap(PodBuffer &other) noexcept
    {
        swapWith(other);
        std::swap(m_size, other.m_size);
    }

    T *data() { return static_cast<T *>(m_data); }
    const T *data() const { return static_cast<const T *>(m_data); }
    std::size_t size() const { return m_size; }
    std::size_t capacity() const { return m_bytes / sizeof(T); }
    bool empty() const { return m_size == 0; }
    T &operator[](std::size_t i) { return data()[i]; }
    const T &operator[](std::size_t i) const { return data()[i]; }

    // Exactly `count` when it grows; what is held is never cut.
    void reserve(std::size_t count)
    {
        if (count > capacity())
            growTo(count * sizeof(T), m_size * sizeof(T));
    }
    void push_back(T value)
    {
        if (m_size == capacity())
            grow(m_size + 1);
        data()[m_size++] = value;
    }
    // New elements take `fill`.
    void resize(std::size_t count, T fill = T())
    {
        if (count > capacity())
            grow(count);
        for (std::size_t i = m_size; i < count; ++i)
            data()[i] = fill;
        m_size = count;
    }
    // Room for `count` more, then a pointer to the first of them; the caller writes them all.
    T *extend(std::size_t count)
    {
        if (m_size + count > capacity())
            grow(m_size + count);
        T *at = data() + m_size;
        m_size += count;
        return at;
    }
    void clear() { m_size = 0; }
    // Gives back the capacity past the size (in place: nothing is copied for a large array).
    void shrink_to_fit()
    {
        if (m_size == 0)
            release();
        else if (m_size < capacity())
            shrinkTo(m_size * sizeof(T));
    }

private:
    // Half as much again: a column grown a part at a time is copied (if ever) a few times.
    void grow(std::size_t needed)
    {
        std::size_t next = capacity() + capacity() / 2;
        if (next < needed)
            next = needed;
        if (next < 16)
            next = 16;
        growTo(next * sizeof(T), m_size * sizeof(T));
    }

    std::size_t m_size = 0;
};
