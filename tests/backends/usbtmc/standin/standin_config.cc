// Reading the stand-in's settings: each item that is not its own goes on to
// the simulated bus's options, in the order given.
#include "standin_config.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>

namespace usbtmc_standin {

Config readConfig(const std::string& text) {
  Config config;
  config.text = text;
  std::string simText;
  size_t start = 0;
  while (start < text.size()) {
    const size_t comma = std::min(text.find(',', start), text.size());
    const std::string item = text.substr(start, comma - start);
    const std::string key = item.substr(0, item.find('='));
    const std::string rest = item.substr(std::min(item.size(), key.size() + 1));
    if (key == "node") config.node = rest;
    else if (key == "short") config.shortest = std::stoul(rest);
    else if (key == "unplug") config.unplugAfter = std::stoul(rest);
    else if (key == "caps") config.caps = static_cast<unsigned char>(std::stoul(rest));
    else if (key == "api") config.api = static_cast<unsigned>(std::stoul(rest));
    else if (item == "access=denied") config.denied = true;
    else if (key == "tag") config.tagOffset = static_cast<unsigned>(std::stoul(rest));
    else if (key == "packet") config.packet = std::stoul(rest);
    else if (item == "abort=required") config.abortRequired = true;
    else if (key == "take") config.take = std::stoul(rest);
    else if (key == "state") config.state = rest;
    else if (key == "log") config.log = rest;
    else if (key == "silent") config.silent = rest;
    else if (item == "count=late") config.lateCount = true;
    else simText += (simText.empty() ? "" : ",") + item;
    start = comma + 1;
  }
  std::string problem;
  if (auto sim = parseSimOptions(simText, problem)) {
    config.sim = *sim;
  } else {
    std::fprintf(stderr, "usbtmc stand-in: %s\n", problem.c_str());
    std::abort();
  }
  return config;
}

}  // namespace usbtmc_standin
