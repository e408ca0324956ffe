#pragma once
// A byte queue of fixed capacity in a ring buffer. Bytes come out in the
// order they went in; a write that does not fit stores nothing and raises
// EBufferOverFlow. Every operation holds the stream's lock for its whole run,
// so the stream may be shared between threads. No allocation after
// construction; each Read or Write makes at most two block copies.
#include <cstdint>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <string>

class EBufferOverFlow : public std::runtime_error {
public:
    explicit EBufferOverFlow(const std::string &message) : std::runtime_error(message) {}
};

class TLxFIFOStream {
public:
    // An empty stream holding up to size bytes (size at least 1).
    explicit TLxFIFOStream(int32_t size);
    TLxFIFOStream(const TLxFIFOStream &) = delete;
    TLxFIFOStream &operator=(const TLxFIFOStream &) = delete;

    // Takes up to count of the oldest bytes into dest; returns how many (0
    // when empty or count < 0). Never waits.
    int32_t Read(void *dest, int32_t count);
    // Copies up to count of the oldest bytes into dest and leaves them
    // unread; returns how many. Never waits.
    int32_t Peek(void *dest, int32_t count);
    // Stores all count bytes and returns count, or throws EBufferOverFlow
    // ("FIFO buffer overflow [overwrite N bytes]") and stores none. count <= 0
    // stores nothing and returns 0.
    int32_t Write(const void *src, int32_t count);
    // Origin 0: offset modulo the capacity. Origin 1: skips offset unread
    // bytes (all of them when offset >= the unread count), returns 0.
    // Origin 2: capacity - offset. Any other origin: the unread count.
    int32_t Seek(int32_t offset, uint16_t origin);

    // Seek(0, 1) and Seek(0, 2), as a stream's position and size read.
    int32_t Position() { return Seek(0, 1); }
    int32_t Size() { return Seek(0, 2); }

    // The unread count, for tests and diagnostics; takes the lock.
    int32_t Available();

private:
    int32_t BytesUsed() const; // call with Lock held
    int32_t CopyOut(void *dest, int32_t count) const; // call with Lock held

    std::mutex Lock;
    std::unique_ptr<uint8_t[]> Buffer; // the stream's own, freed with it
    const int32_t BufferSize;
    int32_t ReadPos = 0;
    int32_t WritePos = 0;
    bool Full = false; // tells a full stream from an empty one: both have ReadPos == WritePos
};
