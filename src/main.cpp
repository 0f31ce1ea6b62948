#include "agent/entry.h"

int main(int argc, char** argv) {
  return orvo::agent::Main(argc, argv);
}
