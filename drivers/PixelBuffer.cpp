#include "drivers/PixelBuffer.h"

#include <utility>

CPixelBuffer::CPixelBuffer(CPixelBuffer&& other) noexcept
    : m_pData(std::move(other.m_pData)), m_nSize(std::exchange(other.m_nSize, 0)),
      m_nCapacity(std::exchange(other.m_nCapacity, 0)) {}

CPixelBuffer& CPixelBuffer::operator=(CPixelBuffer&& other) noexcept {
    if (this != &other) {
        m_pData = std::move(other.m_pData);
        m_nSize = std::exchange(other.m_nSize, 0);
        m_nCapacity = std::exchange(other.m_nCapacity, 0);
    }
    return *this;
}

void CPixelBuffer::Resize(size_t bytes) {
    if (bytes > m_nCapacity || bytes < m_nCapacity / 2) {
        // Not zeroed: every writer fills the whole picture.
        m_pData = std::make_unique_for_overwrite<uint8_t[]>(bytes);
        m_nCapacity = bytes;
    }
    m_nSize = bytes;
}
