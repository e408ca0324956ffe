#pragma once
// CPU time used so far by the whole process (all threads, user and system),
// for the checks and benchmarks that a wait does not spin.
#ifdef _WIN32
// Not windows.h: its GetTickCount would clash with the program's clock.
#include <windef.h>
#include <processthreadsapi.h>

inline double CpuSeconds()
{
    FILETIME created, exited, kernel, user;
    if (!GetProcessTimes(GetCurrentProcess(), &created, &exited, &kernel, &user))
        return 0;
    // In units of 100 ns.
    const auto ticks = [](const FILETIME &t) {
        return (static_cast<unsigned long long>(t.dwHighDateTime) << 32) | t.dwLowDateTime;
    };
    return (ticks(kernel) + ticks(user)) / 1e7;
}
#else
#include <sys/resource.h>

inline double CpuSeconds()
{
    rusage u {};
    getrusage(RUSAGE_SELF, &u);
    return u.ru_utime.tv_sec + u.ru_stime.tv_sec + (u.ru_utime.tv_usec + u.ru_stime.tv_usec) / 1e6;
}
#endif
