#pragma once
// What the ranking server lets a connection cost, and the defaults of the
// limits that have command-line options (tests use small values).
#include "tools/ranking_server/RequestReader.h"

#include <QByteArray>

// What a connection keeps at most: a head, a body, and the line end after it.
inline constexpr qsizetype kMaxKept = kMaxRequestHead + kMaxRequestBody + 16;
inline constexpr qsizetype kReadChunk = 16 * 1024;     // read from the socket at a time
inline constexpr qsizetype kPageLowWater = 32 * 1024;  // more of the page once less waits to go out
inline constexpr int kSendBuffer = 64 * 1024;          // the kernel's, for each connection
inline constexpr int kAnswerDeadlineMs = 60000;        // for the whole answer to go out
inline constexpr int kLingerMs = 2000;                 // reading the rest after an answer
inline constexpr int kReservedFiles = 32;              // descriptors kept for the database, the record, Qt
inline constexpr int kAcceptRetryMs = 1000;            // out of descriptors with nothing to close
inline constexpr int kAcceptBatch = 64;                // accepts per wake-up, so that others get their turn
inline constexpr int kListenBacklog = 512;             // a burst of connections waits in the kernel
inline constexpr int kBusyRetryMs = 20;
inline constexpr int kListedAtOnce = 200;             // games linked to in one part of the page
inline constexpr int kTrimDelayMs = 200;               // idle this long: give freed memory back
inline const QByteArray kPostPath = "/~orvik/witch/ranking.cgi";

struct Limits {
    int idleMs = 10000;            // silence allowed, either direction
    int requestDeadlineMs = 15000; // from accept to the end of the body
    int maxConnections = 512;
    int busyWaitMs = 1000;         // how long a request waits for a locked database
    int pageRows = 100;            // the best of each game on the page
    int pageTextChars = 100;       // names and comments shortened to this
    // For each call to PostgreSQL, longer than its statements' own time-out
    // (5 s), so that a slow statement is ended by the database first.
    int dbDeadlineMs = 6000;
};
