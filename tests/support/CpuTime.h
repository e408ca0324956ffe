#pragma once
// CPU time used so far by the whole process (all threads, user and system),
// for the checks and benchmarks that a wait does not spin.
#include <sys/resource.h>

inline double CpuSeconds()
{
    rusage u {};
    getrusage(RUSAGE_SELF, &u);
    return u.ru_utime.tv_sec + u.ru_stime.tv_sec + (u.ru_utime.tv_usec + u.ru_stime.tv_usec) / 1e6;
}
