#pragma once
// The received bytes a driver keeps for its owner: a ring of fixed size,
// filled by the watcher and emptied by Read, under the driver's own lock.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <vector>

class ByteRing {
public:
    explicit ByteRing(size_t capacity) : bytes_(capacity) {}

    size_t Count() const { return count_; }
    size_t Room() const { return bytes_.size() - count_; }
    void Clear() { head_ = count_ = 0; }

    // Takes up to n bytes out, oldest first: how many.
    size_t Take(uint8_t *out, size_t n)
    {
        n = std::min(n, count_);
        for (size_t i = 0; i < n; ++i)
            out[i] = bytes_[(head_ + i) % bytes_.size()];
        head_ = (head_ + n) % bytes_.size();
        count_ -= n;
        return n;
    }

    // Puts n bytes, at most Room(), behind those it holds.
    void Put(const uint8_t *in, size_t n)
    {
        for (size_t i = 0; i < n; ++i)
            bytes_[(head_ + count_ + i) % bytes_.size()] = in[i];
        count_ += n;
    }

private:
    std::vector<uint8_t> bytes_;
    size_t head_ = 0;
    size_t count_ = 0;
};
