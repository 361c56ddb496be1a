// Runs one command and prints its wall-clock time in seconds and its peak
// resident memory in KiB, as "SECONDS KIB", on standard error.
//
// Usage: timeit [-C DIR] [-o FILE] -- COMMAND [ARG...]
//   -C DIR   run the command in DIR
//   -o FILE  the command's standard output goes to FILE (default /dev/null)
// The exit code is the command's.
#include <fcntl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <ctime>
#include <string>

int main(int argc, char** argv) {
  const char* dir = nullptr;
  const char* out = "/dev/null";
  int i = 1;
  for (; i < argc; ++i) {
    if (std::strcmp(argv[i], "--") == 0) {
      ++i;
      break;
    }
    if (std::strcmp(argv[i], "-C") == 0 && i + 1 < argc)
      dir = argv[++i];
    else if (std::strcmp(argv[i], "-o") == 0 && i + 1 < argc)
      out = argv[++i];
    else
      break;
  }
  if (i >= argc) {
    std::fprintf(stderr, "usage: timeit [-C DIR] [-o FILE] -- COMMAND [ARG...]\n");
    return 125;
  }
  int fd = ::open(out, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
  if (fd < 0) {
    std::perror(out);
    return 125;
  }
  timespec start{}, end{};
  ::clock_gettime(CLOCK_MONOTONIC, &start);
  pid_t pid = ::fork();
  if (pid == 0) {
    if (dir && ::chdir(dir) != 0) _exit(126);
    ::dup2(fd, 1);
    ::execvp(argv[i], argv + i);
    _exit(127);
  }
  int status = 0;
  rusage ru{};
  while (::wait4(pid, &status, 0, &ru) < 0) {
  }
  ::clock_gettime(CLOCK_MONOTONIC, &end);
  double secs = double(end.tv_sec - start.tv_sec) + double(end.tv_nsec - start.tv_nsec) / 1e9;
  std::fprintf(stderr, "%.6f %ld\n", secs, ru.ru_maxrss);
  return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}
