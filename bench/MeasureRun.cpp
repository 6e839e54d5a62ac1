// Runs one command and prints what it cost: "CPU-seconds wall-seconds peak-KiB" on one line.
//
// The kernel counts a child's peak memory from the memory of the process it was forked from, so
// the benchmark starts its runs through this small program instead of forking them itself. Only
// the C library is used, and it is linked statically, so that the count starts low.
//
// Usage: MeasureRun PROGRAM [ARGUMENT...]; the program's standard output goes to /dev/null. The
// exit status is 0 when the program exited with 0.
#include <fcntl.h>
#include <stdio.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

namespace {

double Seconds(const timeval& time) { return time.tv_sec + time.tv_usec / 1e6; }

double Now() {
  timespec now{};
  clock_gettime(CLOCK_MONOTONIC, &now);
  return now.tv_sec + now.tv_nsec / 1e9;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) {
    fputs("usage: MeasureRun PROGRAM [ARGUMENT...]\n", stderr);
    return 2;
  }
  const double start = Now();
  const pid_t child = fork();
  if (child == 0) {
    const int null = open("/dev/null", O_WRONLY);
    if (null >= 0) dup2(null, STDOUT_FILENO);
    execvp(argv[1], argv + 1);
    _exit(127);
  }
  int status = 0;
  rusage usage{};
  if (child < 0 || wait4(child, &status, 0, &usage) != child) return 1;
  const double wall = Now() - start;
  printf("%.6f %.6f %ld\n", Seconds(usage.ru_utime) + Seconds(usage.ru_stime), wall,
         usage.ru_maxrss);
  return WIFEXITED(status) && WEXITSTATUS(status) == 0 ? 0 : 1;
}
