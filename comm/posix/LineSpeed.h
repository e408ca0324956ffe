#pragma once
// A terminal's line speed in bits per second, any rate the device can make,
// not only those with a B constant (14400, 56000, 128000, 256000 have none).
#include <cstdint>

// Sets the input and output speed of the terminal fd to baud (> 0).
// Returns 0 or an errno value.
int SetLineSpeed(int fd, uint32_t baud);
// The terminal's output speed; 0 when it cannot be read.
uint32_t GetLineSpeed(int fd);
