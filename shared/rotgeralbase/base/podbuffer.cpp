#include "podbuffer.h"

#include <cstdlib>
#include <new>

#ifdef __linux__
#include <sys/mman.h>
#include <unistd.h>
#endif

namespace {

// Below this an array lives on the heap; from it on in a mapping of its own, which the system
// can grow or move without copying and gives back whole when it is freed.
constexpr std::size_t kMapFrom = std::size_t(1) << 20;

#ifdef __linux__
std::size_t pageRounded(std::size_t bytes)
{
    static const std::size_t page = std::size_t(sysconf(_SC_PAGESIZE));
    return (bytes + page - 1) / page * page;
}
#endif

} // namespace

void PodBufferBase::growTo(std::size_t bytes, std::size_t used)
{
#ifdef __linux__
    if (bytes >= kMapFrom) {
        bytes = pageRounded(bytes);
        void *data;
        if (m_mapped) {
            data = mremap(m_data, m_bytes, bytes, MREMAP_MAYMOVE);
        } else {
            data = mmap(nullptr, bytes, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
            if (data != MAP_FAILED && used)
                std::memcpy(data, m_data, used);
        }
        if (data == MAP_FAILED)
            throw std::bad_alloc();
        if (!m_mapped)
            std::free(m_data);
        m_data = data;
        m_bytes = bytes;
        m_mapped = true;
        return;
    }
#endif
    (void)used;
    void *data = std::realloc(m_data, bytes);
    if (!data)
        throw std::bad_alloc();
    m_data = data;
    m_bytes = bytes;
}

void PodBufferBase::shrinkTo(std::size_t bytes)
{
#ifdef __linux__
    if (m_mapped) {
        bytes = pageRounded(bytes);
        if (bytes < m_bytes) {
            // Shrinking a mapping keeps it where it is.
            void *data = mremap(m_data, m_bytes, bytes, 0);
            if (data != MAP_FAILED)
                m_bytes = bytes;
        }
        return;
    }
#endif
    if (void *data = std::realloc(m_data, bytes)) {
        m_data = data;
        m_bytes = bytes;
    }
}

void PodBufferBase::release()
{
#ifdef __linux__
    if (m_mapped) {
        munmap(m_data, m_bytes);
        m_data = nullptr;
        m_bytes = 0;
        m_mapped = false;
        return;
    }
#endif
    std::free(m_data);
    m_data = nullptr;
    m_bytes = 0;
}
