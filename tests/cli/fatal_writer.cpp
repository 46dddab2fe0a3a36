// Test helper: stops through fatal with its one argument as the message.
#include "vantrell/fatal.h"

int main(int argc, char** argv) {
  if (argc != 2) return 2;
  vantrell::task::fatal(argv[1]);
}
