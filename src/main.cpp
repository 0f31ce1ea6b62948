#include "agent/entry.h"
#include "platform/process_start.h"

int main(int argc, char** argv) {
  return orvo::agent::Main(orvo::platform::StartProcess(argc, argv));
}
