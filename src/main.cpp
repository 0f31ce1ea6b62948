#include "agent/entry.h"
#include "platform/process_start.h"
#include "platform/service.h"

int main(int argc, char** argv) {
  return orvo::platform::RunAgentProcess(orvo::platform::StartProcess(argc, argv),
                                         orvo::agent::Main);
}
