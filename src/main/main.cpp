/*
 * Passes the arguments, minus the program name, and the POSIX interface to run.
 */
#include <string>
#include <vector>

#include "main/run.h"
#include "platform/posix.h"

int main(int argc, char** argv) {
  std::vector<std::string> args(argv + 1, argv + argc);
  return zelk::run(args, zelk::posix_os());
}
