// orvo-devserver: a local development server that speaks the agent API.
#include <iostream>
#include <string>
#include <vector>

#include "devserver/commands.h"
#include "devserver/options.h"
#include "platform/signal_watch.h"
#include "platform/stop.h"

int main(int argc, char** argv) {
  using namespace orvo;
  platform::IgnoreBrokenPipe();
  // Before the listener's threads exist, so that they leave the stop signals to the watch.
  platform::StopSource stop;
  platform::SignalWatch signals(stop);

  const std::vector<std::string> args(argv + (argc > 0 ? 1 : 0), argv + argc);
  auto options = devserver::ParseOptions(args);
  if (!options.ok()) {
    std::cerr << "orvo-devserver: " << options.error().message
              << "\n(orvo-devserver --help lists the options)\n";
    return 2;
  }
  if (options->help) {
    std::cout << devserver::Usage();
    return 0;
  }
  if (options->init) return devserver::RunInit(*options, std::cout, std::cerr);
  return devserver::Serve(*options, stop.Token(), std::cout, std::cerr);
}
