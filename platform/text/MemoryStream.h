#pragma once
// A growable byte stream in memory with a position, as the XMODEM receiver
// fills it block by block and the score parsers read it.
#include "platform/text/AnsiString.h"

#include <cstdint>
#include <cstring>

class TMemoryStream {
public:
    int64_t Size() const { return data_.size(); }
    // Grows with zero bytes, or cuts back keeping the bytes below size.
    void SetSize(int64_t size)
    {
        data_.resize(static_cast<qsizetype>(size < 0 ? 0 : size), '\0');
        if (position_ > Size())
            position_ = Size();
    }
    int64_t Position() const { return position_; }
    void SetPosition(int64_t p) { position_ = p < 0 ? 0 : p; }
    // Writes at the position, growing the stream when needed; moves the
    // position past what was written.
    void Write(const void *src, int64_t count)
    {
        if (count <= 0)
            return;
        if (position_ + count > Size())
            SetSize(position_ + count);
        memcpy(data_.data() + position_, src, static_cast<size_t>(count));
        position_ += count;
    }
    // Everything, whatever the position.
    const AnsiString &Memory() const { return data_; }

private:
    AnsiString data_;
    int64_t position_ = 0;
};
