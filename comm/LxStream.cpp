// The ring-buffer stream: reads, peeks, writes and seeks under the
// stream's lock.
#include "comm/LxStream.h"
#include "platform/text/SysUtils.h"

#include <algorithm>
#include <cstring>

// Queues bytes in a fixed block; ReadPos and WritePos run round it, and Full settles the case
// where they cannot tell full from empty. Both positions range from 0 to BufferSize inclusive: a
// copy ending exactly at the end leaves its position there, and the next copy starts from 0. Read
// and Peek share CopyOut, and only Read then moves ReadPos. The public calls take Lock, which is
// not recursive, so BytesUsed and CopyOut must not lock again.
TLxFIFOStream::TLxFIFOStream(int32_t size)
    : Buffer(new uint8_t[size > 0 ? size : 1]), BufferSize(size > 0 ? size : 1)
{
}

int32_t TLxFIFOStream::BytesUsed() const
{
    if (Full)
        return BufferSize;
    if (ReadPos <= WritePos)
        return WritePos - ReadPos;
    // The unread bytes wrap: with a capacity of 8, ReadPos 6 and WritePos 3 give 8 - 6 + 3 = 5.
    return BufferSize - ReadPos + WritePos;
}

int32_t TLxFIFOStream::Available()
{
    std::lock_guard<std::mutex> guard(Lock);
    return BytesUsed();
}

int32_t TLxFIFOStream::Read(void *dest, int32_t count)
{
    std::lock_guard<std::mutex> guard(Lock);
    const int32_t n = CopyOut(dest, count);
    if (n > 0) {
        ReadPos = (ReadPos == BufferSize ? 0 : ReadPos) + n;
        if (ReadPos > BufferSize)
            ReadPos -= BufferSize;
        Full = false;
    }
    return n;
}

int32_t TLxFIFOStream::Peek(void *dest, int32_t count)
{
    std::lock_guard<std::mutex> guard(Lock);
    return CopyOut(dest, count);
}

int32_t TLxFIFOStream::CopyOut(void *dest, int32_t count) const
{
    if (count <= 0)
        return 0;
    const int32_t n = std::min(count, BytesUsed());
    if (n <= 0)
        return 0;
    // A position at the end continues at index 0.
    const int32_t from = ReadPos == BufferSize ? 0 : ReadPos;
    auto *out = static_cast<uint8_t *>(dest);
    if (from + n <= BufferSize) {
        std::memcpy(out, Buffer.get() + from, static_cast<size_t>(n));
    } else {
        const int32_t first = BufferSize - from;
        std::memcpy(out, Buffer.get() + from, static_cast<size_t>(first));
        std::memcpy(out + first, Buffer.get(), static_cast<size_t>(n - first));
    }
    return n;
}

int32_t TLxFIFOStream::Write(const void *src, int32_t count)
{
    std::lock_guard<std::mutex> guard(Lock);
    if (count <= 0)
        return 0;
    const int64_t used = BytesUsed();
    // Checked before any position changes, so a throw leaves the queue as it was; used is 64-bit
    // so that a large count cannot overflow the sum.
    if (used + count > BufferSize) {
        throw EBufferOverFlow(Format("FIFO buffer overflow [overwrite %d bytes]",
                                     {static_cast<long long>(used + count - BufferSize)})
                                  .toStdString());
    }
    if (WritePos == BufferSize)
        WritePos = 0;
    const auto *in = static_cast<const uint8_t *>(src);
    if (WritePos + count <= BufferSize) {
        std::memcpy(Buffer.get() + WritePos, in, static_cast<size_t>(count));
        WritePos += count;
    } else {
        // At WritePos 6 of 8, five bytes split into two at the end and three at index 0, leaving
        // WritePos at 3.
        const int32_t first = BufferSize - WritePos;
        std::memcpy(Buffer.get() + WritePos, in, static_cast<size_t>(first));
        std::memcpy(Buffer.get(), in + first, static_cast<size_t>(count - first));
        WritePos = count - first;
    }
    if (used + count == BufferSize)
        Full = true;
    return count;
}

int32_t TLxFIFOStream::Seek(int32_t offset, uint16_t origin)
{
    std::lock_guard<std::mutex> guard(Lock);
    const int32_t u = BytesUsed();
    switch (origin) {
    case 0:
        return offset % BufferSize;
    case 1:
        if (offset < 0)
            return 0; // moving back is outside the contract: nothing moves
        if (offset < u) {
            ReadPos = static_cast<int32_t>((static_cast<int64_t>(ReadPos) + offset) % BufferSize);
            // A skip of 0, as Position makes, frees nothing: clearing Full here would make a full
            // queue with equal positions count as empty.
            if (offset > 0)
                Full = false;
        } else {
            ReadPos = WritePos;
            Full = false;
        }
        return 0;
    case 2:
        return BufferSize - offset;
    default:
        return u;
    }
}
